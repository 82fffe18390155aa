#include "sim/app/EnvironmentErrors.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusM = 6371000.0;

// MS5611 at oversampling 512: a resolution of about 0.04 mbar, an absolute accuracy of about
// ±1.5 mbar and ±0.8 °C from part to part.
constexpr double kPressureBiasSpreadMbar = 1.0;
constexpr double kPressureNoiseMbar = 0.04;
constexpr double kTemperatureBiasSpreadC = 0.5;
constexpr double kTemperatureNoiseC = 0.01;

// A receiver in open sky: the position wanders by about a metre horizontally per axis and
// twice that vertically, over a minute or so; its accuracy estimates sit around 2.5 m and 3.5 m
// and drift with the satellites in view.
constexpr double kHorizontalSigmaM = 1.0;
constexpr double kVerticalSigmaM = 2.0;
constexpr double kPositionTauS = 60.0;
constexpr double kAccuracyLowM = 2.0;
constexpr double kAccuracyHighM = 3.0;
constexpr double kAccuracyWanderM = 0.3;
constexpr double kAccuracyTauS = 30.0;
constexpr double kVerticalPerHorizontalAccuracy = 1.4;
constexpr double kLeastAccuracyM = 0.5;
constexpr uint32_t kStreamTag = 0xE5u;

}  // namespace

EnvironmentErrors::EnvironmentErrors(uint32_t seed) {
    // Mixed with a constant of its own, so the board's chips drawing from the same seed do
    // not get the same numbers.
    std::seed_seq mixed{seed, kStreamTag};
    generator.seed(mixed);
    pressureBias = kPressureBiasSpreadMbar * gaussian();
    temperatureBias = kTemperatureBiasSpreadC * gaussian();
    position = {kHorizontalSigmaM * gaussian(), kHorizontalSigmaM * gaussian(),
                kVerticalSigmaM * gaussian()};
    accuracyBase = std::uniform_real_distribution<double>(kAccuracyLowM, kAccuracyHighM)(generator);
}

double EnvironmentErrors::gaussian() {
    return unit(generator);
}

double EnvironmentErrors::wander(double value, double sigma, double tau, double dt) {
    return value - value * dt / tau + sigma * std::sqrt(2.0 * dt / tau) * gaussian();
}

void EnvironmentErrors::apply(WorldState& world, double dt) {
    world.pressureMbar += pressureBias + kPressureNoiseMbar * gaussian();
    world.temperatureC += temperatureBias + kTemperatureNoiseC * gaussian();

    position.x = wander(position.x, kHorizontalSigmaM, kPositionTauS, dt);
    position.y = wander(position.y, kHorizontalSigmaM, kPositionTauS, dt);
    position.z = wander(position.z, kVerticalSigmaM, kPositionTauS, dt);
    accuracyWander = wander(accuracyWander, kAccuracyWanderM, kAccuracyTauS, dt);

    GnssFix& fix = world.gnss;
    const double latitudeRad = fix.latitudeDeg * kPi / 180.0;
    fix.latitudeDeg += position.x / kEarthRadiusM * 180.0 / kPi;
    fix.longitudeDeg += position.y / (kEarthRadiusM * std::cos(latitudeRad)) * 180.0 / kPi;
    fix.heightMslM += position.z;
    fix.heightEllipsoidM += position.z;
    const double horizontal = std::max(kLeastAccuracyM, accuracyBase + accuracyWander);
    fix.horizontalAccuracyM = horizontal;
    fix.verticalAccuracyM = kVerticalPerHorizontalAccuracy * horizontal;
}

}  // namespace sim
