/*
 * Adds the set offsets and, for a positive sigma, one gaussian draw per axis to a true vector. The
 * setters, the reseed and apply share one mutex, so a measurement sees no half-written offset.
 */
#include "sim/world/SensorErrors.h"

namespace sim {

SensorErrors::SensorErrors(uint32_t seed) : generator(seed) {}

void SensorErrors::setBias(const Vec3& value) {
    std::lock_guard<std::mutex> lock(mutex);
    bias = value;
}

void SensorErrors::setNoise(double standardDeviation) {
    std::lock_guard<std::mutex> lock(mutex);
    sigma = standardDeviation;
}

void SensorErrors::setHardIron(const Vec3& offset) {
    std::lock_guard<std::mutex> lock(mutex);
    hardIronOffset = offset;
}

Vec3 SensorErrors::hardIron() const {
    std::lock_guard<std::mutex> lock(mutex);
    return hardIronOffset;
}

void SensorErrors::seed(uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    generator.seed(value);
}

Vec3 SensorErrors::apply(const Vec3& truth) {
    std::lock_guard<std::mutex> lock(mutex);
    Vec3 measured{truth.x + bias.x + hardIronOffset.x, truth.y + bias.y + hardIronOffset.y,
                  truth.z + bias.z + hardIronOffset.z};
    // At a sigma of 0 or below nothing is drawn, so the generator keeps its place.
    if (sigma > 0.0) {
        // Built afresh per call, so no spare value from before a reseed carries over.
        std::normal_distribution<double> noise(0.0, sigma);
        measured.x += noise(generator);
        measured.y += noise(generator);
        measured.z += noise(generator);
    }
    return measured;
}

}  // namespace sim
