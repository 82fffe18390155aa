// The parameters a ground station may list and read: the control law's gains and every
// numeric setting in force. They are fixed for the run; nothing received changes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "flight/telemetry/MavlinkMessages.h"

class TelemetryParameters {
  public:
    struct Parameter {
        char id[mavlink::kParamIdLength + 1];
        float value;
    };

    // Builds the list from the control law's gains and the settings in force.
    void build();
    // A list of one's own, for tests.
    void add(const std::string& id, double value);

    size_t count() const { return list.size(); }
    const Parameter& at(size_t index) const { return list[index]; }
    // The index of the parameter with that id (compared over its 16 characters), or -1.
    int find(const char* id) const;

  private:
    std::vector<Parameter> list;
};
