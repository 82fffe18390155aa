// Second-generation RC output: the kernel driver's sysfs PWM channels.
#pragma once

#include "drivers/board2/PWM.h"
#include "drivers/common/RCOutput.h"

class RCOutput_Orvik2 : public RCOutput {
  public:
    RCOutput_Orvik2() = default;

    bool initialize(int channel) override;
    bool enable(int channel) override;
    // Frequencies that truncate to 0 Hz, or that are negative or not finite, are refused.
    bool set_frequency(int channel, float frequency) override;
    bool set_duty_cycle(int channel, float value) override;

  private:
    PWM pwm;
};
