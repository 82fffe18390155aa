// LSM9DS1 nine-axis sensor, seen on the SPI bus as two devices: the accelerometer/gyroscope
// part on chip select 3 and the magnetometer part on chip select 2. update() ends with
// rotate(), which re-maps the stored readings.
#pragma once

#include "drivers/common/InertialSensor.h"

class LSM9DS1 : public InertialSensor {
  public:
    LSM9DS1() = default;

    bool initialize() override;
    bool probe() override;
    void update() override;

    unsigned char WriteReg(const char* device, unsigned char reg, unsigned char value);
    unsigned char ReadReg(const char* device, unsigned char reg);
    // A count that does not fit the 255-byte frame (more than 254) is refused: no transfer,
    // buf untouched.
    void ReadRegs(const char* device, unsigned char reg, unsigned char* buf, unsigned int count);

    void set_gyro_scale(int code);
    void set_acc_scale(int code);
    void set_mag_scale(int code);
    void rotate();

  protected:
    // The chip's power-on ranges (±245 °/s, ±2 g, ±4 gauss) until initialize selects others.
    float gyro_dps_per_lsb = 0.00875f;
    float acc_g_per_lsb = 0.000061f;
    float mag_gauss_per_lsb = 0.00014f;
};
