// Second-generation board status LED.
#pragma once

#include "drivers/board2/RGBled.h"
#include "drivers/common/Led.h"

class Led_Orvik2 : public Led {
  public:
    Led_Orvik2() = default;

    bool initialize() override;
    void setColor(Colors color) override;

  private:
    // The pins it owns and its atomic flag also keep this class from being copied.
    RGBled rgb;
};
