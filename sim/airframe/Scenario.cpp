/*
 * Answers what holds at a given moment by replaying the event lists from the front and keeping the
 * last event not later than that time. No state is carried between calls, so times may be asked
 * for in any order. The scans stop at the first later event, which is right only while the lists
 * stay sorted by time.
 */
#include "sim/airframe/Scenario.h"

#include <algorithm>
#include <cmath>

namespace sim {

std::array<int, Scenario::kPilotChannels> Scenario::rcAt(double timeS) const {
    std::array<int, kPilotChannels> values{};
    for (int channel = 0; channel < kPilotChannels; ++channel) {
        // The channel follows segments: from a value at a time to a target over a ramp. A new
        // change starts from wherever the previous segment had got to.
        double from = initialRcUs[channel];
        double to = from;
        double segmentStart = 0.0;
        double ramp = 0.0;
        // Reads the four variables by reference, so it describes whichever segment they hold when
        // it is called. A ramp of 0 takes the first branch, which also keeps the division from
        // meeting zero.
        auto valueAt = [&](double t) {
            if (ramp <= 0.0 || t >= segmentStart + ramp) {
                return to;
            }
            return from + (to - from) * std::max(0.0, (t - segmentStart) / ramp);
        };
        for (const RcChange& change : rcChanges) {
            if (change.timeS > timeS) {
                break;
            }
            if (change.channel != channel) {
                continue;
            }
            // The old segment is evaluated before its fields are overwritten. A ramp from 1500 to
            // 1900 over 4 s, begun at 10 s and replaced at 12 s, hands over at 1500 + 400 * 2 / 4
            // = 1700.
            from = valueAt(change.timeS);
            to = change.valueUs;
            segmentStart = change.timeS;
            ramp = change.rampS;
        }
        values[channel] = static_cast<int>(std::lround(valueAt(timeS)));
    }
    return values;
}

std::string Scenario::phaseAt(double timeS) const {
    std::string current;
    for (const Phase& phase : phases) {
        if (phase.startS > timeS) {
            break;
        }
        current = phase.name;
    }
    return current;
}

bool Scenario::rcSignalAt(double timeS) const {
    bool present = true;
    for (const SignalEvent& event : rcSignal) {
        if (event.timeS > timeS) {
            break;
        }
        present = event.present;
    }
    return present;
}

const char* Scenario::faultName(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "none";
        case Fault::Absent:
            return "absent";
        case Fault::Silent:
            return "silent";
        case Fault::Corrupt:
            return "corrupt";
        case Fault::RefuseWrites:
            return "refuse-writes";
        case Fault::ReadError:
            return "read-error";
    }
    return "?";
}

const char* Scenario::disturbanceName(DisturbanceKind kind) {
    switch (kind) {
        case DisturbanceKind::RollRate:
            return "roll-rate";
        case DisturbanceKind::PitchRate:
            return "pitch-rate";
        case DisturbanceKind::YawRate:
            return "yaw-rate";
        case DisturbanceKind::RollOffset:
            return "roll";
        case DisturbanceKind::PitchOffset:
            return "pitch";
    }
    return "?";
}

}  // namespace sim
