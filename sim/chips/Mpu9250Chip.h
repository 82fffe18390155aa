// MPU-9250 on SPI: registers by address with the read flag in bit 7 and auto-increment in
// bursts; WHO_AM_I; accelerometer and gyroscope counts from the World at the ranges of
// ACCEL_CONFIG and GYRO_CONFIG, saturating at the 16-bit limits; the temperature register;
// and the auxiliary I2C master, whose slave 0 (I2C_SLV0_ADDR/REG/CTRL/DO) reads chips on the
// auxiliary bus into EXT_SENS_DATA or writes to them once per master cycle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "sim/board/ChipContext.h"
#include "sim/board/I2cDevice.h"
#include "sim/chips/SpiRegisterChip.h"
#include "sim/world/SensorErrors.h"

namespace sim {

class Mpu9250Chip : public SpiRegisterChip {
  public:
    static constexpr const char* kDevice = "/dev/spidev0.1";

    // Register map.
    static constexpr uint8_t SELF_TEST_X_ACCEL = 0x0D;
    static constexpr uint8_t GYRO_CONFIG = 0x1B;
    static constexpr uint8_t ACCEL_CONFIG = 0x1C;
    static constexpr uint8_t I2C_SLV0_ADDR = 0x25;
    static constexpr uint8_t I2C_SLV0_REG = 0x26;
    static constexpr uint8_t I2C_SLV0_CTRL = 0x27;
    static constexpr uint8_t I2C_MST_STATUS = 0x36;
    static constexpr uint8_t INT_STATUS = 0x3A;
    static constexpr uint8_t ACCEL_XOUT_H = 0x3B;
    static constexpr uint8_t TEMP_OUT_H = 0x41;
    static constexpr uint8_t GYRO_XOUT_H = 0x43;
    static constexpr uint8_t GYRO_ZOUT_L = 0x48;
    static constexpr uint8_t EXT_SENS_DATA_00 = 0x49;
    static constexpr uint8_t EXT_SENS_DATA_23 = 0x60;
    static constexpr uint8_t I2C_SLV0_DO = 0x63;
    static constexpr uint8_t USER_CTRL = 0x6A;
    static constexpr uint8_t PWR_MGMT_1 = 0x6B;
    static constexpr uint8_t WHO_AM_I = 0x75;

    static constexpr uint8_t FS_SEL_SHIFT = 3;
    static constexpr uint8_t FS_SEL_MASK = 0x18;
    static constexpr uint8_t I2C_SLV_RNW = 0x80;
    static constexpr uint8_t I2C_SLV_EN = 0x80;
    static constexpr uint8_t I2C_SLV_LENG = 0x0F;
    static constexpr uint8_t I2C_SLV0_NACK = 0x01;
    static constexpr uint8_t USER_CTRL_I2C_MST_EN = 0x20;
    static constexpr uint8_t PWR_MGMT_1_H_RESET = 0x80;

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
