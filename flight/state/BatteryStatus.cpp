/*
 * Packs the battery state and volts into one atomic word on publish and splits them again on read,
 * so neither side needs a lock.
 */
#include "flight/state/BatteryStatus.h"

#include <cstring>

static_assert(std::atomic<uint64_t>::is_always_lock_free, "read by telemetry without a lock");

void BatteryStatus::publish(BatteryReading reading) {
    uint32_t voltsBits = 0;
    std::memcpy(&voltsBits, &reading.volts, sizeof voltsBits);
    // The state fills the upper 32 bits, so Known gives 2 there, with the float's bits below.
    packed.store(static_cast<uint64_t>(reading.state) << 32 | voltsBits, std::memory_order_relaxed);
}

BatteryReading BatteryStatus::read() const {
    const uint64_t word = packed.load(std::memory_order_relaxed);
    BatteryReading reading;
    reading.state = static_cast<BatteryReading::State>(word >> 32);
    const auto voltsBits = static_cast<uint32_t>(word);
    std::memcpy(&reading.volts, &voltsBits, sizeof reading.volts);
    return reading;
}
