/*
 * Adapts the RC output calls to the sysfs PWM channels and converts units on the way: whole hertz
 * for the period, milliseconds for the pulse width.
 */
#include "RCOutput_Orvik2.h"

#include <cstdint>

namespace {

constexpr float kMicrosecondsPerMillisecond = 1000.0f;
// Frequencies from 2^32 Hz on have no unsigned 32-bit value.
constexpr float kFrequencyLimit = 4294967296.0f;

}  // namespace

bool RCOutput_Orvik2::initialize(int channel) {
    return pwm.init(static_cast<uint32_t>(channel));
}

bool RCOutput_Orvik2::enable(int channel) {
    return pwm.enable(static_cast<uint32_t>(channel));
}

bool RCOutput_Orvik2::set_frequency(int channel, float frequency) {
    // The negated comparisons also catch NaN; 50.9 passes and is cut to 50 Hz.
    if (!(frequency >= 1.0f) || !(frequency < kFrequencyLimit)) {
        return false;
    }
    return pwm.set_period(static_cast<uint32_t>(channel), static_cast<uint32_t>(frequency));
}

bool RCOutput_Orvik2::set_duty_cycle(int channel, float value) {
    // A value of 1500 µs becomes 1.5 ms, written as 1500000 ns.
    return pwm.set_duty_cycle(static_cast<uint32_t>(channel), value / kMicrosecondsPerMillisecond);
}
