// First-generation analogue inputs: AIN0 to AIN3 of the ADS1115 at 0x48, against ground.
#pragma once

#include <cstdint>

#include "drivers/board1/ADS1115.h"
#include "drivers/common/ADC.h"

class ADC_Orvik : public ADC {
  public:
    ADC_Orvik();

    void initialize() override;
    int get_channel_count() override;
    // Millivolts, truncated toward zero.
    int read(int channel) override;

  private:
    ADS1115 converter;
    uint16_t channelMux[4];
    float lastMilliVolts[4];
};
