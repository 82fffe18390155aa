// The records the flight loops publish, one slot per kind of pass. Telemetry, halvane-sim and
// any other reader take a pass's values from here as the pass published them; none reads a
// loop's own variables or keeps a global of its own. A new kind of pass (a monitor thread, a
// second link) adds its slot here and publishes into it once per pass.
#pragma once

#include "flight/state/AttitudeRecord.h"
#include "flight/state/BatteryRecord.h"
#include "flight/state/ControlRecord.h"
#include "flight/state/PublishedRecord.h"
#include "flight/state/SatelliteRecord.h"

struct PublishedPasses {
    PublishedRecord<AttitudeRecord> attitude;    // the main thread, once per attitude pass
    PublishedRecord<ControlRecord> control;      // the control thread, once per control pass
    PublishedRecord<SatelliteRecord> satellite;  // the satellite thread, once per message
    PublishedRecord<BatteryRecord> battery;      // the battery monitor, once per reading

    // Back to nothing published; before any loop or reader starts.
    void reset() {
        attitude.reset();
        control.reset();
        satellite.reset();
        battery.reset();
    }
};

extern PublishedPasses published;
