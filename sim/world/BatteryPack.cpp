/*
 * Tracks resting voltage and present current; step updates both, and volts derives the loaded
 * voltage.
 */
#include "sim/world/BatteryPack.h"

#include <algorithm>

namespace sim {

namespace {
constexpr double kSecondsPerHour = 3600.0;
}  // namespace

void BatteryPack::step(double dtS, double throttle) {
    amps = kFullThrottleAmps * std::clamp(throttle, 0.0, 1.0);
    // Full throttle for 10 s draws 0.05 Ah, which lowers the resting voltage by 0.035 V.
    const double drawnAh = amps * dtS / kSecondsPerHour;
    resting = std::max(0.0, resting - drawnAh / kCapacityAh * kUsableSpanVolts);
}

void BatteryPack::setRestingVolts(double volts) {
    resting = std::max(0.0, volts);
}

double BatteryPack::volts() const {
    return std::max(0.0, resting - amps * kResistanceOhms);
}

}  // namespace sim
