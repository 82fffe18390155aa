// What one reading of the battery monitor found, as it publishes it for telemetry and any
// later reader. Fields are 4-byte values only, so a record has no padding to publish.
#pragma once

#include <cstdint>

struct BatteryRecord {
    enum class State : uint32_t {
        Off,      // no battery monitor in this run (nothing published)
        Unknown,  // the monitor runs but its channel gives nothing usable
        Known,    // `volts` holds the latest usable reading
    };
    State state;
    float volts;  // at the pack; meaningful only when Known
};
