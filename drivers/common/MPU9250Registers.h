// The MPU-9250's registers, bit fields and values that the driver and the emulator use, as
// the register map gives them. SPI reads set bit 7 of the address byte.
#pragma once

#include <cstdint>

namespace MPU9250Registers {

enum class Register : uint8_t {
    SELF_TEST_X_ACCEL = 0x0D,  // then Y and Z, then the low bits of all three
    CONFIG = 0x1A,
    GYRO_CONFIG = 0x1B,
    ACCEL_CONFIG = 0x1C,
    ACCEL_CONFIG_2 = 0x1D,
    I2C_MST_CTRL = 0x24,
    I2C_SLV0_ADDR = 0x25,
    I2C_SLV0_REG = 0x26,
    I2C_SLV0_CTRL = 0x27,
    I2C_MST_STATUS = 0x36,
    INT_PIN_CFG = 0x37,
    INT_STATUS = 0x3A,
    ACCEL_XOUT_H = 0x3B,  // the sample: accelerometer, temperature, gyroscope, external data
    TEMP_OUT_H = 0x41,
    GYRO_XOUT_H = 0x43,
    GYRO_ZOUT_L = 0x48,
    EXT_SENS_DATA_00 = 0x49,
    EXT_SENS_DATA_23 = 0x60,
    I2C_SLV0_DO = 0x63,
    USER_CTRL = 0x6A,
    PWR_MGMT_1 = 0x6B,
    PWR_MGMT_2 = 0x6C,
    WHO_AM_I = 0x75,
};

constexpr uint8_t reg(Register r) {
    return static_cast<uint8_t>(r);
}

constexpr uint8_t WHO_AM_I_VALUE = 0x71;
constexpr uint8_t PWR_MGMT_1_POWER_ON = 0x01;

// CONFIG
constexpr uint8_t DLPF_CFG_0 = 0b0000'0000;
// GYRO_CONFIG and ACCEL_CONFIG: the full-scale code in bits 4:3.
constexpr uint8_t FS_SEL_MASK = 0b0001'1000;
constexpr uint8_t FS_SEL_SHIFT = 3;
constexpr uint8_t FS_SEL_0 = 0b0000'0000;  // ±250 °/s, ±2 g
constexpr uint8_t FS_SEL_1 = 0b0000'1000;  // ±500 °/s, ±4 g
constexpr uint8_t FS_SEL_2 = 0b0001'0000;  // ±1000 °/s, ±8 g
constexpr uint8_t FS_SEL_3 = 0b0001'1000;  // ±2000 °/s, ±16 g
constexpr uint8_t GYRO_FS_SEL_2000DPS = FS_SEL_3;
constexpr uint8_t ACCEL_FS_SEL_16G = FS_SEL_3;
// ACCEL_CONFIG_2
constexpr uint8_t ACCEL_FCHOICE_B = 0b0000'1000;
// I2C_MST_CTRL
constexpr uint8_t I2C_MST_CLK_400KHZ = 0b0000'1101;
// I2C_SLV0_ADDR
constexpr uint8_t I2C_SLV0_RNW = 0b1000'0000;
constexpr uint8_t I2C_ID_MASK = 0b0111'1111;
// I2C_SLV0_CTRL
constexpr uint8_t I2C_SLV0_EN = 0b1000'0000;
constexpr uint8_t I2C_SLV0_LENG = 0b0000'1111;
// I2C_MST_STATUS
constexpr uint8_t I2C_SLV0_NACK = 0b0000'0001;
// INT_PIN_CFG
constexpr uint8_t LATCH_INT_EN = 0b0010'0000;
constexpr uint8_t INT_ANYRD_2CLEAR = 0b0001'0000;
// USER_CTRL
constexpr uint8_t I2C_MST_EN = 0b0010'0000;
// PWR_MGMT_1
constexpr uint8_t H_RESET = 0b1000'0000;
constexpr uint8_t CLKSEL_AUTO = 0b0000'0001;
// PWR_MGMT_2
constexpr uint8_t ALL_AXES_ON = 0b0000'0000;

// LSB per unit of each full-scale code, in code order.
constexpr double kAccelLsbPerG[4] = {16384.0, 8192.0, 4096.0, 2048.0};
constexpr double kGyroLsbPerDps[4] = {131.0, 65.5, 32.8, 16.4};
// TEMP_OUT: °C = (count - offset) / sensitivity + 21.
constexpr double kTemperatureSensitivity = 333.87;
constexpr double kTemperatureOffset = 21.0;

}  // namespace MPU9250Registers
