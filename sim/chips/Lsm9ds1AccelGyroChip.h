// The LSM9DS1's accelerometer/gyroscope part on SPI: read flag in bit 7 and a 7-bit address;
// multi-byte reads advance by themselves while CTRL_REG8 IF_ADD_INC is set (its power-on
// state). Counts from the World at the ranges of CTRL_REG6_XL and CTRL_REG1_G; outputs hold
// their last values while their sensor is powered down (ODR 0).
#pragma once

#include <cstdint>

#include "drivers/common/BoardMap.h"
#include "drivers/common/LSM9DS1Registers.h"
#include "sim/board/ChipContext.h"
#include "sim/chips/SpiRegisterChip.h"
#include "sim/world/SensorErrors.h"

namespace sim {

class Lsm9ds1AccelGyroChip : public SpiRegisterChip {
  public:
    static constexpr const char* kDevice = BoardMap::kLsm9ds1AccelGyroSpi;

    // Register map.
    static constexpr uint32_t kMaxClockHz = 10000000;

    explicit Lsm9ds1AccelGyroChip(ChipContext context);

    void transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speedHz) override;

    // Backdoor.
    SensorErrors& accelErrors() { return accelError; }
    SensorErrors& gyroErrors() { return gyroError; }
    // What one count stands for at the selected range: m/s² and rad/s.
    double accelCount() const;
    double gyroCount() const;

  private:
    void resetRegisters() override;
    bool readOnly(uint8_t index) const override;
    bool resetBy(uint8_t index, uint8_t value) const override;
    void latchSamples();
    double accelGPerCount() const;
    double gyroDpsPerCount() const;

    ChipContext context;
    SensorErrors accelError{0x1D5A};
    SensorErrors gyroError{0x1D5B};
};

}  // namespace sim
