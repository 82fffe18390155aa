// Texas Instruments ADS1115 16-bit converter on I2C bus 1, as the first-generation ADC uses
// it. Every setting goes straight into the chip's Config register, so an object may be
// short-lived: the chip keeps what it was told.
#pragma once

#include <cstdint>

class ADS1115 {
  public:
    explicit ADS1115(uint8_t address);

    // MODE field (bit 8).
    void setMode(uint16_t mode);
    // DR field (bits 7 to 5).
    void setRate(uint16_t rate);
    // MUX field (bits 14 to 12): the input of the following conversions.
    void setMultiplexer(uint16_t multiplexer);
    // One conversion of the selected input at the chip's present settings, in millivolts.
    float getMilliVolts();

  private:
    void setConfigField(uint16_t mask, uint16_t value);

    uint8_t devAddr;
};
