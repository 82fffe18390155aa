// The parameters a ground station may list and read: the control law's gains and every
// numeric setting in force. Only a signed PARAM_SET of a writable one changes a value here.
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
    // A value a signed ground station changed.
    void set(size_t index, double value) { list[index].value = static_cast<float>(value); }

  private:
    std::vector<Parameter> list;
};
