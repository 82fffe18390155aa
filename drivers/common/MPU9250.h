// MPU-9250 nine-axis motion sensor on SPI chip select 1. The AK8963 magnetometer inside the
// package has no SPI connection of its own: the driver reaches it through the MPU-9250's
// auxiliary I2C master (slave 0) and reads what the master fetched into EXT_SENS_DATA.
// Readings keep the chip's own axes.
#pragma once

#include <cstdint>

#include "drivers/common/InertialSensor.h"

class MPU9250 : public InertialSensor {
  public:
    MPU9250() = default;

    bool initialize() override;
    bool probe() override;
    void update() override;

    unsigned char WriteReg(unsigned char reg, unsigned char value);
    unsigned char ReadReg(unsigned char reg);
    // A count that does not fit the 255-byte frame (more than 254) is refused: no transfer,
    // buf untouched.
    void ReadRegs(unsigned char reg, unsigned char* buf, unsigned int count);

    // Both return the range as read back from the chip (g, degrees per second).
    int set_acc_scale(int code);
    int set_gyro_scale(int code);
    void calib_acc();
    void calib_mag();

  protected:
    // The chip's power-on ranges (±2 g, ±250 °/s) and the unadjusted magnetometer scale,
    // until initialize selects the flight ranges.
    float acc_lsb_per_g = 16384.0f;
    float gyro_lsb_per_dps = 131.0f;
    int32_t acc_self_test[3] = {0, 0, 0};
    float mag_sensitivity[3] = {0.15f, 0.15f, 0.15f};
};
