// The AK8963 magnetometer's registers, bit fields and modes, as its data sheet gives them. On
// the MPU-9250 it sits on the auxiliary I2C bus.
#pragma once

#include <cstdint>

namespace AK8963Registers {

constexpr uint8_t I2C_ADDRESS = 0x0C;

enum class Register : uint8_t {
    WIA = 0x00,
    INFO = 0x01,
    ST1 = 0x02,
    HXL = 0x03,  // HXL, HXH, HYL, HYH, HZL, HZH: low byte first
    ST2 = 0x09,
    CNTL1 = 0x0A,
    CNTL2 = 0x0B,
    ASTC = 0x0C,
    I2CDIS = 0x0F,
    ASAX = 0x10,  // ASAX, ASAY, ASAZ: the factory sensitivity adjustment
    ASAZ = 0x12,
};

constexpr uint8_t reg(Register r) {
    return static_cast<uint8_t>(r);
}

constexpr uint8_t WIA_VALUE = 0x48;
// ST1
constexpr uint8_t ST1_DRDY = 0b0000'0001;
constexpr uint8_t ST1_DOR = 0b0000'0010;
// ST2
constexpr uint8_t ST2_HOFL = 0b0000'1000;
constexpr uint8_t ST2_BITM = 0b0001'0000;
// CNTL1: output width in bit 4, mode in bits 3:0.
constexpr uint8_t CNTL1_BIT = 0b0001'0000;  // 16-bit output
constexpr uint8_t CNTL1_MODE = 0b0000'1111;
constexpr uint8_t MODE_POWER_DOWN = 0x0;
constexpr uint8_t MODE_SINGLE = 0x1;
constexpr uint8_t MODE_CONTINUOUS_1 = 0x2;  // 8 Hz
constexpr uint8_t MODE_CONTINUOUS_2 = 0x6;  // 100 Hz
constexpr uint8_t MODE_FUSE_ROM = 0xF;
// CNTL2
constexpr uint8_t CNTL2_SRST = 0b0000'0001;

// A single measurement: typically 7.2 ms, at most 9 ms.
constexpr uint64_t kMeasurementTypicalUs = 7200;
constexpr uint64_t kMeasurementMaxUs = 9000;
constexpr float kMicroteslaPerCount16Bit = 0.15f;

}  // namespace AK8963Registers
