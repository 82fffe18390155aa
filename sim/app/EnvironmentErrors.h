// The barometer's and the satellite receiver's errors, laid onto the World the airframe
// writes: the barometer's offset and noise, and the receiver's slowly wandering position error
// with the accuracy estimates that go with it. Seeded, so a run repeats.
#pragma once

#include <cstdint>
#include <random>

#include "sim/world/World.h"

namespace sim {

class EnvironmentErrors {
  public:
    explicit EnvironmentErrors(uint32_t seed);

    // Moves the errors on by dt seconds and applies them to the state the airframe wrote.
    void apply(WorldState& world, double dt);

    // What the errors are now.
    double pressureOffsetMbar() const { return pressureBias; }
    Vec3 positionErrorM() const { return position; }

  private:
    double gaussian();
    // A first-order Gauss-Markov step: keeps a spread of sigma with a correlation time of tau.
    double wander(double value, double sigma, double tau, double dt);

    std::mt19937 generator;
    std::normal_distribution<double> unit{0.0, 1.0};
    double pressureBias = 0.0;
    double temperatureBias = 0.0;
    Vec3 position;  // north, east, up, metres
    double accuracyBase = 0.0;
    double accuracyWander = 0.0;
};

}  // namespace sim
