// The LSM9DS1's registers, bit fields and values that the driver and the emulators use, as
// its data sheet gives them: the accelerometer/gyroscope part and the magnetometer part are
// two SPI devices with register maps of their own.
#pragma once

#include <cstdint>

namespace LSM9DS1Registers {

enum class AccelGyroRegister : uint8_t {
    WHO_AM_I = 0x0F,
    CTRL_REG1_G = 0x10,
    OUT_TEMP_L = 0x15,
    STATUS_REG = 0x17,
    OUT_X_L_G = 0x18,
    OUT_Z_H_G = 0x1D,
    CTRL_REG4 = 0x1E,
    CTRL_REG5_XL = 0x1F,
    CTRL_REG6_XL = 0x20,
    CTRL_REG8 = 0x22,
    STATUS_REG_2 = 0x27,
    OUT_X_L_XL = 0x28,
    OUT_Z_H_XL = 0x2D,
};

enum class MagnetometerRegister : uint8_t {
    WHO_AM_I_M = 0x0F,
    CTRL_REG1_M = 0x20,
    CTRL_REG2_M = 0x21,
    CTRL_REG3_M = 0x22,
    CTRL_REG4_M = 0x23,
    CTRL_REG5_M = 0x24,
    STATUS_REG_M = 0x27,
    OUT_X_L_M = 0x28,
    OUT_Z_H_M = 0x2D,
    INT_SRC_M = 0x31,
};

constexpr uint8_t reg(AccelGyroRegister r) {
    return static_cast<uint8_t>(r);
}
constexpr uint8_t reg(MagnetometerRegister r) {
    return static_cast<uint8_t>(r);
}

constexpr uint8_t WHO_AM_I_AG_VALUE = 0x68;
constexpr uint8_t WHO_AM_I_M_VALUE = 0x3D;

// Accelerometer/gyroscope. CTRL_REG1_G and CTRL_REG6_XL: output data rate in bits 7:5,
// full scale in bits 4:3.
constexpr uint8_t ODR_MASK = 0b1110'0000;
constexpr uint8_t ODR_952HZ = 0b1100'0000;
constexpr uint8_t FS_AG_MASK = 0b0001'1000;
constexpr uint8_t FS_AG_SHIFT = 3;
constexpr uint8_t FS_G_245DPS = 0b0000'0000;
constexpr uint8_t FS_G_500DPS = 0b0000'1000;
constexpr uint8_t FS_G_2000DPS = 0b0001'1000;
constexpr uint8_t FS_XL_2G = 0b0000'0000;
constexpr uint8_t FS_XL_16G = 0b0000'1000;
constexpr uint8_t FS_XL_4G = 0b0001'0000;
constexpr uint8_t FS_XL_8G = 0b0001'1000;
// CTRL_REG6_XL: bandwidth by the data rate (BW_SCAL_ODR 0), BW_XL 400 Hz.
constexpr uint8_t BW_XL_400HZ = 0b0000'0000;
// CTRL_REG4 and CTRL_REG5_XL: the three axes' outputs.
constexpr uint8_t XYZ_EN = 0b0011'1000;
// CTRL_REG8
constexpr uint8_t SW_RESET = 0b0000'0001;
constexpr uint8_t BLE = 0b0000'0010;
constexpr uint8_t IF_ADD_INC = 0b0000'0100;

// Magnetometer. The address byte's bit 6 asks the part to advance during a burst.
constexpr uint8_t MS_FLAG = 0b0100'0000;
constexpr uint8_t M_ADDRESS_MASK = 0b0011'1111;
// CTRL_REG1_M: temperature compensation, X/Y operating mode, output data rate.
constexpr uint8_t TEMP_COMP = 0b1000'0000;
constexpr uint8_t OM_XY_HIGH = 0b0100'0000;
constexpr uint8_t DO_80HZ = 0b0001'1100;
constexpr uint8_t DO_10HZ = 0b0001'0000;
// CTRL_REG2_M: full scale in bits 6:5, soft reset.
constexpr uint8_t FS_M_MASK = 0b0110'0000;
constexpr uint8_t FS_M_SHIFT = 5;
constexpr uint8_t FS_M_4GAUSS = 0b0000'0000;
constexpr uint8_t FS_M_8GAUSS = 0b0010'0000;
constexpr uint8_t FS_M_12GAUSS = 0b0100'0000;
constexpr uint8_t FS_M_16GAUSS = 0b0110'0000;
constexpr uint8_t SOFT_RST = 0b0000'0100;
// CTRL_REG3_M: operating mode in bits 1:0.
constexpr uint8_t MD_MASK = 0b0000'0011;
constexpr uint8_t MD_CONTINUOUS = 0b0000'0000;
constexpr uint8_t MD_SINGLE = 0b0000'0001;
constexpr uint8_t MD_POWER_DOWN = 0b0000'0011;
// CTRL_REG4_M: Z operating mode, byte order.
constexpr uint8_t OMZ_HIGH = 0b0000'1000;
constexpr uint8_t BLE_M = 0b0000'0010;
// CTRL_REG5_M
constexpr uint8_t BDU_CONTINUOUS = 0b0000'0000;
// STATUS_REG_M
constexpr uint8_t ZYXDA = 0b0000'1000;

}  // namespace LSM9DS1Registers
