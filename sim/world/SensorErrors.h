// Bias and white gaussian noise of one measured vector of a chip, in the chip's axes and the
// vector's physical unit, and for a magnetometer the hard-iron offset of the aircraft it sits
// in: the field of the airframe's steel and currents, a constant of the installation rather
// than of the part, kept apart from the part's own bias so each can be set and read alone.
// Zero by default; the generator is seeded, so a run repeats exactly.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

#include "sim/world/World.h"

namespace sim {

class SensorErrors {
  public:
    explicit SensorErrors(uint32_t seed = 1);

    void setBias(const Vec3& bias);
    void setNoise(double standardDeviation);
    void setHardIron(const Vec3& offset);
    Vec3 hardIron() const;
    void seed(uint32_t value);

    // The measured value of a true one.
    Vec3 apply(const Vec3& truth);

  private:
    mutable std::mutex mutex;
    Vec3 bias;
    Vec3 hardIronOffset;
    double sigma = 0.0;
    std::mt19937 generator;
};

}  // namespace sim
