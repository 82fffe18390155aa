// The ADS1115's address pointer values, configuration fields and the tables its data sheet
// gives per field value: full-scale range by PGA setting, conversion time by data rate.
#pragma once

#include <cstdint>

namespace ADS1115Registers {

enum class Register : uint8_t {
    CONVERSION = 0x00,
    CONFIG = 0x01,
    LO_THRESH = 0x02,
    HI_THRESH = 0x03,
};

constexpr uint8_t reg(Register r) {
    return static_cast<uint8_t>(r);
}

constexpr uint8_t POINTER_MASK = 0b0000'0011;

// CONFIG, 16 bits.
constexpr uint16_t CONFIG_OS = 0x8000;  // write 1: start a single conversion; read 0: busy
constexpr uint16_t CONFIG_MUX_MASK = 0x7000;
constexpr unsigned CONFIG_MUX_SHIFT = 12;
constexpr uint16_t MUX_AIN0_GND = 0x4000;
constexpr uint16_t MUX_AIN1_GND = 0x5000;
constexpr uint16_t MUX_AIN2_GND = 0x6000;
constexpr uint16_t MUX_AIN3_GND = 0x7000;
constexpr uint16_t CONFIG_PGA_MASK = 0x0E00;
constexpr unsigned CONFIG_PGA_SHIFT = 9;
constexpr uint16_t CONFIG_MODE_MASK = 0x0100;
constexpr uint16_t CONFIG_MODE_SINGLESHOT = 0x0100;
constexpr uint16_t CONFIG_DR_MASK = 0x00E0;
constexpr unsigned CONFIG_DR_SHIFT = 5;
constexpr uint16_t DR_860_SPS = 0x00E0;
constexpr uint16_t CONFIG_POWER_ON = 0x8583;

// Full-scale range of each PGA setting in millivolts; 101 to 111 are all ±0.256 V.
constexpr double kFullScaleMilliVolts[8] = {6144.0, 4096.0, 2048.0, 1024.0,
                                            512.0,  256.0,  256.0,  256.0};
constexpr double kCodesPerFullScale = 32768.0;
// One conversion at each data rate (8 to 860 samples per second), in µs rounded up.
constexpr uint32_t kConversionUs[8] = {125000, 62500, 31250, 15625, 7813, 4000, 2106, 1163};

}  // namespace ADS1115Registers
