// The ADS1115 converter at 0x48 on the first-generation board. The address pointer selects
// Conversion, Config, Lo_thresh or Hi_thresh; registers travel as 16-bit words high byte
// first. Conversions measure the World's analogInputsV (AIN2 the battery's sense divider while a
// pack is plugged in) through the programmed multiplexer and
// gain and take the programmed data rate's time on the board's clock: a single-shot
// conversion starts when OS is written 1 in power-down mode, Config reads OS 0 while it runs,
// and the Conversion register keeps the previous result until it has finished.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/board1/ADS1115Registers.h"
#include "sim/board/ChipContext.h"
#include "sim/board/I2cDevice.h"
#include "sim/world/World.h"

namespace sim {

class Ads1115Chip : public I2cDevice {
  public:
    static constexpr uint8_t POINTER_CONVERSION =
        ADS1115Registers::reg(ADS1115Registers::Register::CONVERSION);
    static constexpr uint8_t POINTER_CONFIG =
        ADS1115Registers::reg(ADS1115Registers::Register::CONFIG);
    static constexpr uint8_t POINTER_LO_THRESH =
        ADS1115Registers::reg(ADS1115Registers::Register::LO_THRESH);
    static constexpr uint8_t POINTER_HI_THRESH =
        ADS1115Registers::reg(ADS1115Registers::Register::HI_THRESH);
    static constexpr uint16_t kPowerOnConfig = ADS1115Registers::CONFIG_POWER_ON;

    explicit Ads1115Chip(ChipContext context);

    bool write(const uint8_t* data, size_t length) override;
    bool read(uint8_t* data, size_t length) override;

    // The programmed fields (OS left out).
    uint16_t config() const;
    uint16_t conversion() const;
    // Conversions started, with the multiplexer field each one used.
    std::vector<uint16_t> conversionMultiplexers() const;
    std::vector<std::string> violations() const;

    // Duration of one conversion at a DR field value (0 to 7), microseconds.
    static uint64_t conversionMicros(unsigned rate);
    // Full-scale range of a PGA field value (0 to 7), volts.
    static double fullScaleVolts(unsigned gain);
    // The code a conversion of these volts gives at a PGA field value.
    static uint16_t codeFor(double volts, unsigned gain);

  private:
    void settle(uint64_t now);
    void startConversion(uint64_t now);
    uint16_t measure(uint16_t settings) const;

    ChipContext context;
    mutable std::mutex mutex;
    uint8_t pointer = POINTER_CONVERSION;
    uint16_t configRegister = kPowerOnConfig;
    uint16_t conversionRegister = 0;
    uint16_t loThresh = 0x8000;
    uint16_t hiThresh = 0x7FFF;
    bool converting = false;
    uint64_t readyAt = 0;
    uint16_t pendingSettings = 0;
    uint64_t continuousSince = 0;
    std::vector<uint16_t> started;
    std::vector<std::string> refused;
};

}  // namespace sim
