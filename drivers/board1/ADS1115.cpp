#include "ADS1115.h"

#include "drivers/board1/ADS1115Registers.h"
#include "drivers/common/I2Cdev.h"
#include "platform/Platform.h"

namespace {

using namespace ADS1115Registers;
constexpr uint8_t CONVERSION = reg(Register::CONVERSION);
constexpr uint8_t CONFIG = reg(Register::CONFIG);

// The chip's oscillator may run up to 10 % slow; after the nominal time, poll in steps.
constexpr useconds_t kPollUs = 100;
constexpr int kMaxPolls = 10;

}  // namespace

ADS1115::ADS1115(uint8_t address) : devAddr(address) {}

void ADS1115::setConfigField(uint16_t mask, uint16_t value) {
    uint16_t config = 0;
    I2Cdev::readWord(devAddr, CONFIG, &config);
    // A 1 in OS would start a conversion; a settings change must not.
    config = static_cast<uint16_t>(((config & ~mask) | (value & mask)) & ~CONFIG_OS);
    I2Cdev::writeWord(devAddr, CONFIG, config);
}

void ADS1115::setMode(uint16_t mode) {
    setConfigField(CONFIG_MODE_MASK, mode);
}

void ADS1115::setRate(uint16_t rate) {
    setConfigField(CONFIG_DR_MASK, rate);
}

void ADS1115::setMultiplexer(uint16_t multiplexer) {
    setConfigField(CONFIG_MUX_MASK, multiplexer);
}

float ADS1115::getMilliVolts() {
    uint16_t config = 0;
    I2Cdev::readWord(devAddr, CONFIG, &config);
    useconds_t conversionUs = kConversionUs[(config & CONFIG_DR_MASK) >> CONFIG_DR_SHIFT];
    if ((config & CONFIG_MODE_MASK) == CONFIG_MODE_SINGLESHOT) {
        I2Cdev::writeWord(devAddr, CONFIG, static_cast<uint16_t>(config | CONFIG_OS));
        platform::usleep(conversionUs);
        uint16_t status = 0;
        for (int poll = 0; poll < kMaxPolls; ++poll) {
            I2Cdev::readWord(devAddr, CONFIG, &status);
            if ((status & CONFIG_OS) != 0) {
                break;
            }
            platform::usleep(kPollUs);
        }
    } else {
        // Continuous conversions: the first one of a newly selected input takes a period.
        platform::usleep(conversionUs);
    }
    uint16_t raw = 0;
    I2Cdev::readWord(devAddr, CONVERSION, &raw);
    // Two's complement code of the 16-bit result.
    int code = raw >= 0x8000 ? static_cast<int>(raw) - 0x10000 : static_cast<int>(raw);
    float fullScale =
        static_cast<float>(kFullScaleMilliVolts[(config & CONFIG_PGA_MASK) >> CONFIG_PGA_SHIFT]);
    return static_cast<float>(code) * fullScale / static_cast<float>(kCodesPerFullScale);
}
