// The PCA9685 16-channel PWM controller as the first-generation board carries it at 0x40,
// clocked from the board's external oscillator (4096 × 6000 counts per second). Register
// rules as the datasheet gives them: PRE_SCALE and EXTCLK only change while the chip sleeps,
// prescales below 3 read back as 3, EXTCLK is sticky, AI decides whether a block transfer
// walks the registers, ALL_LED writes reach all sixteen channels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/board1/PCA9685Registers.h"
#include "sim/board/I2cDevice.h"

namespace sim {

class Pca9685Chip : public I2cDevice {
  public:
    static constexpr unsigned kChannels = PCA9685Registers::kChannels;
    static constexpr double kExternalClockHz = 4096.0 * 6000.0;
    static constexpr double kInternalClockHz = PCA9685Registers::kInternalOscillatorHz;

    // outputsEnabled tells whether the output-enable line is driven low; without it the
    // outputs are always enabled.
    explicit Pca9685Chip(std::function<bool()> outputsEnabled = {});

    bool write(const uint8_t* data, size_t length) override;
    bool read(uint8_t* data, size_t length) override;

    struct Output {
        bool live = false;      // oscillator running and outputs enabled
        bool fullyOn = false;   // LEDn_ON_H bit 4 (without LEDn_OFF_H bit 4)
        bool fullyOff = false;  // LEDn_OFF_H bit 4
        uint16_t onCount = 0;
        uint16_t offCount = 0;
        double pulseUs = 0.0;   // high time per period; 0 while not live
        double periodUs = 0.0;  // at the present prescale and clock source
    };
    Output output(unsigned channel) const;

    uint8_t reg(uint8_t index) const;
    uint8_t prescale() const;
    bool asleep() const;
    bool externalClock() const;
    // Writes the chip would not take, in order; a correct driver leaves this empty.
    std::vector<std::string> violations() const;

  private:
    void store(uint8_t index, uint8_t value);
    void writeMode1(uint8_t value);
    void advance();

    std::function<bool()> outputsEnabled;
    mutable std::mutex mutex;
    std::array<uint8_t, 256> registers{};
    uint8_t pointer = 0;
    std::vector<std::string> refused;
};

}  // namespace sim
