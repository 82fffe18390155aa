// Arbitrary text as a halvane-sim scenario file, through ScenarioParser::parseText and the
// queries the harness makes of the result. Checked beside the sanitizers: a refusal names the
// source and a line that exists, on one line; an accepted scenario keeps every bound the file
// format promises (times finite and not negative, every event list in time order, pulse widths
// within 500 to 2500 microseconds for the pilot's channels 0 to 5, ramps not negative,
// disturbances within 720 degrees, system error numbers 1 to 4095 or none), and the sticks it
// plays stay within that band at every time, ramps included.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/airframe/Scenario.h"
#include "sim/airframe/ScenarioParser.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr const char* kSource = "fuzz.scn";
constexpr int kLowestPulseUs = 500;
constexpr int kHighestPulseUs = 2500;
constexpr double kMostDisturbanceRad = 720.0 * 3.14159265358979323846 / 180.0 * (1.0 + 1e-12);

using fuzzing::require;

bool validTime(double t) {
    return std::isfinite(t) && t >= 0.0;
}

template <typename T, typename Time>
bool inTimeOrder(const std::vector<T>& events, Time timeOf) {
    for (size_t i = 1; i < events.size(); ++i) {
        if (timeOf(events[i]) < timeOf(events[i - 1])) {
            return false;
        }
    }
    for (const T& e : events) {
        if (!validTime(timeOf(e))) {
            return false;
        }
    }
    return true;
}

void requireSticksInBand(const sim::Scenario& s, double t) {
    for (int us : s.rcAt(t)) {
        require(us >= kLowestPulseUs && us <= kHighestPulseUs);
    }
    (void)s.phaseAt(t);
    (void)s.rcSignalAt(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::Scenario s;
    std::string error;
    if (!sim::ScenarioParser::parseText(text, kSource, s, error)) {
        const std::string prefix = std::string(kSource) + ":";
        require(error.compare(0, prefix.size(), prefix) == 0);
        const size_t colon = error.find(':', prefix.size());
        require(colon != std::string::npos && colon > prefix.size());
        const long line = std::strtol(error.c_str() + prefix.size(), nullptr, 10);
        long lines = 1;
        for (char c : text) {
            lines += c == '\n' ? 1 : 0;
        }
        require(line >= 1 && line <= lines);
        require(error.find('\n') == std::string::npos);
        return 0;
    }

    require(s.path == kSource && !s.name.empty());
    require(std::isfinite(s.durationS) && s.durationS >= 0.0);
    require(std::isfinite(s.start.latitudeDeg) && std::fabs(s.start.latitudeDeg) <= 89.0);
    require(std::isfinite(s.start.longitudeDeg) && std::fabs(s.start.longitudeDeg) <= 180.0);
    require(inTimeOrder(s.rcChanges, [](const auto& c) { return c.timeS; }));
    require(inTimeOrder(s.phases, [](const auto& p) { return p.startS; }));
    require(inTimeOrder(s.disturbances, [](const auto& d) { return d.timeS; }));
    require(inTimeOrder(s.faults, [](const auto& f) { return f.timeS; }));
    require(inTimeOrder(s.rcSignal, [](const auto& e) { return e.timeS; }));
    for (const auto& c : s.rcChanges) {
        require(c.channel >= 0 && c.channel < sim::Scenario::kPilotChannels);
        require(c.valueUs >= kLowestPulseUs && c.valueUs <= kHighestPulseUs);
        require(std::isfinite(c.rampS) && c.rampS >= 0.0);
    }
    for (const auto& d : s.disturbances) {
        require(std::isfinite(d.value) && std::fabs(d.value) <= kMostDisturbanceRad);
    }
    for (const auto& f : s.faults) {
        require(!f.device.empty());
        require(f.errnoValue == 0 || (f.errnoValue >= 1 && f.errnoValue <= 4095));
    }
    for (const auto& p : s.phases) {
        require(!p.name.empty());
    }

    // Every change, the middle and end of every ramp, and just before each.
    requireSticksInBand(s, 0.0);
    for (const auto& c : s.rcChanges) {
        for (double t : {c.timeS, std::nextafter(c.timeS, 0.0), c.timeS + c.rampS / 2,
                         c.timeS + c.rampS, c.timeS + c.rampS * 2}) {
            if (std::isfinite(t)) {
                requireSticksInBand(s, t);
            }
        }
    }
    return 0;
}
