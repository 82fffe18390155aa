// The kernel's sysfs PWM channels of /sys/class/pwm/pwmchip0, one file write per call.
#pragma once

#include <cstdint>

class PWM {
  public:
    PWM() = default;

    bool init(uint32_t channel);
    bool enable(uint32_t channel);
    // Frequency in hertz; 0 is refused.
    bool set_period(uint32_t channel, uint32_t frequency);
    // Pulse width in milliseconds; negative and non-finite widths are refused.
    bool set_duty_cycle(uint32_t channel, float milliseconds);
};
