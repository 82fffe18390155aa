#include "sim/world/Turbulence.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kFeetPerMetre = 1.0 / 0.3048;
// The low-altitude length scales hold from 10 ft to 1000 ft; below and above the model takes
// their ends.
constexpr double kLowestScaleHeightFt = 10.0;
constexpr double kHighestScaleHeightFt = 1000.0;
// A standing aircraft still meets gusts: the mean wind carries the eddies past it. Below this
// speed the field is taken to move past at this speed.
constexpr double kSlowestPassingSpeedMs = 3.0;
// Its own stream of numbers: the chips and the receiver draw from the same run seed.
constexpr uint32_t kStreamTag = 0x6057u;

double heightFt(double heightAboveGroundM) {
    return std::clamp(heightAboveGroundM * kFeetPerMetre, kLowestScaleHeightFt,
                      kHighestScaleHeightFt);
}

}  // namespace

Turbulence::Turbulence(uint32_t seed) {
    std::seed_seq mixed{seed, kStreamTag};
    generator.seed(mixed);
    // Already in the stationary state: a flight starts in air that has been moving all along.
    state = {unit(generator), unit(generator), unit(generator)};
}

double Turbulence::horizontalScaleM(double heightAboveGroundM) {
    const double h = heightFt(heightAboveGroundM);
    return h / std::pow(0.177 + 0.000823 * h, 1.2) / kFeetPerMetre;
}

double Turbulence::verticalScaleM(double heightAboveGroundM) {
    return heightFt(heightAboveGroundM) / kFeetPerMetre;
}

double Turbulence::advance(double value, double scaleM, double speedMs, double dt) {
    // The exact discrete form of dx = -x/tau dt + sqrt(2/tau) dW: unit variance at any step.
    const double tau = scaleM / std::max(speedMs, kSlowestPassingSpeedMs);
    const double keep = std::exp(-dt / tau);
    return keep * value + std::sqrt(1.0 - keep * keep) * unit(generator);
}

Vec3 Turbulence::step(double intensityMs, double heightAboveGroundM, double airspeedMs, double dt) {
    const double horizontal = horizontalScaleM(heightAboveGroundM);
    state.x = advance(state.x, horizontal, airspeedMs, dt);
    state.y = advance(state.y, horizontal, airspeedMs, dt);
    state.z = advance(state.z, verticalScaleM(heightAboveGroundM), airspeedMs, dt);
    return {intensityMs * state.x, intensityMs * state.y, intensityMs * state.z};
}

}  // namespace sim
