// Bias and white gaussian noise of one measured vector of a chip, in the chip's axes and the
// vector's physical unit. Zero by default; the generator is seeded, so a run repeats exactly.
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
    void seed(uint32_t value);

    // The measured value of a true one.
    Vec3 apply(const Vec3& truth);

  private:
    std::mutex mutex;
    Vec3 bias;
    double sigma = 0.0;
    std::mt19937 generator;
};

}  // namespace sim
