// Ferroelectric RAM on I2C bus 1, addressed by 16-bit memory addresses sent high byte first.
#pragma once

#include <cstdint>

class FramChip {
  public:
    explicit FramChip(uint8_t busAddress);

    // True when the whole frame was written.
    bool writeBytes(uint16_t address, uint8_t length, uint8_t* data);
    bool writeByte(uint16_t address, uint8_t value);
    // Bytes read, or 255 on failure.
    uint8_t readBytes(uint16_t address, uint8_t length, uint8_t* data);
    uint8_t readByte(uint16_t address, uint8_t* data);

  private:
    uint8_t busAddress;
};
