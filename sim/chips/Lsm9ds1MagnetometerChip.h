// The LSM9DS1's magnetometer part on SPI: bit 7 of the first byte reads, bit 6 (MS) makes a
// multi-byte access advance the address, bits 5..0 are the address. Without MS a burst
// repeats the same register, as the chip does. Counts from the World at the range of
// CTRL_REG2_M, while CTRL_REG3_M selects continuous or single conversion.
#pragma once

#include <cstdint>

#include "sim/board/ChipContext.h"
#include "sim/chips/SpiRegisterChip.h"
#include "sim/world/SensorErrors.h"

namespace sim {

class Lsm9ds1MagnetometerChip : public SpiRegisterChip {
  public:
    static constexpr const char* kDevice = "/dev/spidev0.2";

    // Register map.
    static constexpr uint8_t WHO_AM_I_M = 0x0F;
    static constexpr uint8_t CTRL_REG1_M = 0x20;
    static constexpr uint8_t CTRL_REG2_M = 0x21;
    static constexpr uint8_t CTRL_REG3_M = 0x22;
    static constexpr uint8_t CTRL_REG4_M = 0x23;
    static constexpr uint8_t CTRL_REG5_M = 0x24;
    static constexpr uint8_t STATUS_REG_M = 0x27;
    static constexpr uint8_t OUT_X_L_M = 0x28;
    static constexpr uint8_t OUT_Z_H_M = 0x2D;
    static constexpr uint8_t INT_SRC_M = 0x31;

    static constexpr uint8_t MS_FLAG = 0x40;
    static constexpr uint8_t ADDRESS_MASK = 0x3F;
    static constexpr uint8_t FS_MASK = 0x60;
    static constexpr uint8_t FS_SHIFT = 5;
    static constexpr uint8_t CTRL_REG2_M_SOFT_RST = 0x04;
    static constexpr uint8_t MD_MASK = 0x03;
    static constexpr uint8_t MD_CONTINUOUS = 0x00;
    static constexpr uint8_t MD_SINGLE = 0x01;
    static constexpr uint8_t MD_POWER_DOWN = 0x03;
    static constexpr uint8_t CTRL_REG4_M_BLE = 0x02;

    static constexpr uint32_t kMaxClockHz = 10000000;

    explicit Lsm9ds1MagnetometerChip(ChipContext context);

    void transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speedHz) override;

    // Backdoor.
    SensorErrors& fieldErrors() { return fieldError; }
    // µT that one count stands for at the selected range.
    double fieldCount() const;

  private:
    void resetRegisters() override;
    bool readOnly(uint8_t index) const override;
    bool resetBy(uint8_t index, uint8_t value) const override;
    void latchSamples();
    double gaussPerCount() const;

    ChipContext context;
    SensorErrors fieldError{0x1D5C};
};

}  // namespace sim
