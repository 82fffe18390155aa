// MPU-9250 on SPI: registers by address with the read flag in bit 7 and auto-increment in
// bursts; WHO_AM_I; accelerometer and gyroscope counts from the World at the ranges of
// ACCEL_CONFIG and GYRO_CONFIG, saturating at the 16-bit limits; the temperature register;
// and the auxiliary I2C master, whose slave 0 (I2C_SLV0_ADDR/REG/CTRL/DO) reads chips on the
// auxiliary bus into EXT_SENS_DATA or writes to them once per master cycle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "drivers/common/BoardMap.h"
#include "drivers/common/MPU9250Registers.h"
#include "sim/board/ChipContext.h"
#include "sim/board/I2cDevice.h"
#include "sim/chips/SpiRegisterChip.h"
#include "sim/world/SensorErrors.h"

namespace sim {

class Mpu9250Chip : public SpiRegisterChip {
  public:
    static constexpr const char* kDevice = BoardMap::kMpu9250Spi;

    // The master runs its slaves once per sample at 1 kHz.
    static constexpr uint64_t kMasterPeriodMicros = 1000;
    // Configuration registers take at most 1 MHz, sensor reads up to 20 MHz.
    static constexpr uint32_t kMaxWriteHz = 1000000;
    static constexpr uint32_t kMaxReadHz = 20000000;

    explicit Mpu9250Chip(ChipContext context);

    void transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speedHz) override;

    // A chip on the auxiliary I2C bus (the AK8963 at 0x0C).
    void attachAuxiliary(uint8_t address, std::shared_ptr<I2cDevice> device);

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
    void runMasterCycle();

    ChipContext context;
    SensorErrors accelError{0x9250A};
    SensorErrors gyroError{0x9250B};
    uint64_t lastTransferMicros = 0;
    std::map<uint8_t, std::shared_ptr<I2cDevice>> auxiliary;
};

}  // namespace sim
