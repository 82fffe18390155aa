/*
 * Copies the numeric settings in force into a list whose positions are the parameter indices, so
 * build, which empties it and starts again, may renumber them.
 */
#include "flight/telemetry/TelemetryParameters.h"

#include <cstring>

#include "flight/settings/Settings.h"

void TelemetryParameters::build() {
    list.clear();
    for (const SettingInForce& setting : settingsInForce()) {
        // A choice among words (the target, the estimator) has no number to show.
        if (setting.numeric && !setting.paramId.empty()) {
            add(setting.paramId, setting.value);
        }
    }
}

void TelemetryParameters::add(const std::string& id, double value) {
    Parameter parameter{};
    // Cuts a longer id at 16 characters and fills a shorter one with zeros.
    std::strncpy(parameter.id, id.c_str(), mavlink::kParamIdLength);
    parameter.id[mavlink::kParamIdLength] = '\0';
    parameter.value = static_cast<float>(value);
    list.push_back(parameter);
}

// Should two ids be equal over that length, the first is found.
int TelemetryParameters::find(const char* id) const {
    for (size_t i = 0; i < list.size(); ++i) {
        if (std::strncmp(list[i].id, id, mavlink::kParamIdLength) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
