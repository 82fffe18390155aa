// The LSM9DS1's magnetometer part on SPI: bit 7 of the first byte reads, bit 6 (MS) makes a
// multi-byte access advance the address, bits 5..0 are the address. Without MS a burst
// repeats the same register, as the chip does. Counts from the World at the range of
// CTRL_REG2_M, while CTRL_REG3_M selects continuous or single conversion.
#pragma once

#include <cstdint>

#include "drivers/common/BoardMap.h"
#include "drivers/common/LSM9DS1Registers.h"
#include "sim/board/ChipContext.h"
#include "sim/chips/SpiRegisterChip.h"
#include "sim/world/SensorErrors.h"

namespace sim {

class Lsm9ds1MagnetometerChip : public SpiRegisterChip {
  public:
    static constexpr const char* kDevice = BoardMap::kLsm9ds1MagnetometerSpi;

    // Register map.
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
