// The PCA9685 PWM controller's registers, MODE1 bits and counter facts, as its data sheet
// gives them. Each of the 16 channels has four registers from LED0_ON_L on.
#pragma once

#include <cstdint>

namespace PCA9685Registers {

enum class Register : uint8_t {
    MODE1 = 0x00,
    MODE2 = 0x01,
    SUBADR1 = 0x02,
    LED0_ON_L = 0x06,
    LED15_OFF_H = 0x45,
    ALL_LED_ON_L = 0xFA,
    ALL_LED_OFF_H = 0xFD,
    PRE_SCALE = 0xFE,
    TestMode = 0xFF,
};

constexpr uint8_t reg(Register r) {
    return static_cast<uint8_t>(r);
}

constexpr unsigned kChannels = 16;
constexpr uint8_t kRegistersPerChannel = 4;  // ON_L, ON_H, OFF_L, OFF_H
constexpr unsigned kCountsPerPeriod = 4096;

// MODE1
constexpr uint8_t MODE1_SLEEP_BIT = 4;
constexpr uint8_t MODE1_AI_BIT = 5;
constexpr uint8_t MODE1_SLEEP = 1u << MODE1_SLEEP_BIT;
constexpr uint8_t MODE1_AI = 1u << MODE1_AI_BIT;
constexpr uint8_t MODE1_EXTCLK = 0b0100'0000;
constexpr uint8_t MODE1_RESTART = 0b1000'0000;
constexpr uint8_t MODE1_ALLCALL = 0b0000'0001;
// MODE2
constexpr uint8_t MODE2_OUTDRV = 0b0000'0100;
// Bit 4 of LEDn_ON_H forces the output fully on, bit 4 of LEDn_OFF_H fully off.
constexpr uint8_t LED_FULL = 0b0001'0000;

constexpr uint8_t MODE1_POWER_ON = MODE1_SLEEP | MODE1_ALLCALL;
constexpr uint8_t MODE2_POWER_ON = MODE2_OUTDRV;
constexpr uint8_t PRE_SCALE_POWER_ON = 0x1E;  // 200 Hz on the internal oscillator
// The chip raises smaller prescales to this.
constexpr uint8_t kMinPrescale = 3;
constexpr double kInternalOscillatorHz = 25e6;

}  // namespace PCA9685Registers
