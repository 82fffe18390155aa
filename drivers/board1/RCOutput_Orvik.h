// First-generation RC output: RC channel n is output n + 3 of the PWM controller chip, whose
// outputs are live while GPIO 27 holds its output-enable line low.
#pragma once

#include "drivers/board1/PCA9685.h"
#include "drivers/common/RCOutput.h"

class RCOutput_Orvik : public RCOutput {
  public:
    RCOutput_Orvik();

    bool initialize(int channel) override;
    bool enable(int channel) override;
    bool set_frequency(int channel, float frequency) override;
    bool set_duty_cycle(int channel, float value) override;

  private:
    PCA9685 pwmChip;
};
