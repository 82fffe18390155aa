/*
 * Turns pulse widths into a target angle held within the travel, which each step then approaches
 * by at most the slew rate times dt.
 */
#include "sim/airframe/ServoActuator.h"

#include <algorithm>

namespace sim {

ServoActuator::ServoActuator(double directionSign, double travelRad, double slewRadPerS,
                             double neutralUs, double usPerFullTravel)
    : sign(directionSign),
      travel(travelRad),
      slew(slewRadPerS),
      neutral(neutralUs),
      usPerTravel(usPerFullTravel) {}

void ServoActuator::command(double pulseUs) {
    // Written as a negated comparison so that NaN is ignored too, keeping the last target.
    if (!(pulseUs > 0.0)) {
        return;
    }
    // With the default neutral and scale, 1750 µs gives (1750 - 1500) / 500, half the travel.
    wanted = std::clamp(sign * (pulseUs - neutral) / usPerTravel * travel, -travel, travel);
}

void ServoActuator::step(double dt) {
    const double most = slew * dt;
    current += std::clamp(wanted - current, -most, most);
}

void ServoActuator::reset(double angleRad) {
    wanted = angleRad;
    current = angleRad;
}

}  // namespace sim
