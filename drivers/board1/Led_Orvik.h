// First-generation board LED: its red, green and blue elements hang, active-low, on outputs
// 2, 1 and 0 of the PWM controller chip.
#pragma once

#include "drivers/board1/PCA9685.h"
#include "drivers/common/Led.h"

class Led_Orvik : public Led {
  public:
    Led_Orvik();

    bool initialize() override;
    void setColor(Colors color) override;

  private:
    PCA9685 pwmChip;
};
