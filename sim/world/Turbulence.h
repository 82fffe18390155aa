// Seeded turbulence: the gust velocity the aircraft meets as it flies through the air.
//
// Each axis is first-order filtered white noise, the shape of the Dryden model's along-wind
// component (a spectrum flat up to V/L and falling as 1/f² above it), with the low-altitude
// length scales of that model: L = h for the vertical axis and L = h / (0.177 + 0.000823 h)^1.2
// (h in feet) for the two horizontal ones, h held within 10 to 1000 ft. The vertical and
// lateral Dryden spectra are second order; the first-order form keeps the same RMS and
// correlation time, a little less energy above V/L. Every axis has the same RMS, and the gusts
// are given in the earth frame (x south, y east, z up) rather than along the mean wind.
//
// The state is kept at unit variance and scaled by the intensity on the way out, so a change
// of intensity takes effect at once and an intensity of 0 is calm air.
#pragma once

#include <cstdint>
#include <random>

#include "sim/world/World.h"

namespace sim {

class Turbulence {
  public:
    explicit Turbulence(uint32_t seed);

    // Moves the gusts on by dt seconds for an aircraft at this height above the ground and
    // airspeed, and returns the gust velocity (m/s, earth frame) at the given RMS per axis.
    Vec3 step(double intensityMs, double heightAboveGroundM, double airspeedMs, double dt);

    // Correlation length of the horizontal and the vertical gusts at a height, metres.
    static double horizontalScaleM(double heightAboveGroundM);
    static double verticalScaleM(double heightAboveGroundM);

  private:
    double advance(double value, double scaleM, double speedMs, double dt);

    std::mt19937 generator;
    std::normal_distribution<double> unit{0.0, 1.0};
    Vec3 state;  // unit variance per axis
};

}  // namespace sim
