#include "ADS1115.h"

#include "drivers/common/I2Cdev.h"
#include "platform/Platform.h"

namespace {

// Address pointer values (datasheet: Address Pointer Register).
constexpr uint8_t CONVERSION = 0x00;
constexpr uint8_t CONFIG = 0x01;

// Config register fields.
constexpr uint16_t CONFIG_OS = 0x8000;  // write 1: start a single conversion; read 0: busy
constexpr uint16_t CONFIG_MUX_MASK = 0x7000;
constexpr uint16_t CONFIG_PGA_MASK = 0x0E00;
constexpr unsigned CONFIG_PGA_SHIFT = 9;
constexpr uint16_t CONFIG_MODE_MASK = 0x0100;
constexpr uint16_t CONFIG_MODE_SINGLESHOT = 0x0100;
constexpr uint16_t CONFIG_DR_MASK = 0x00E0;
constexpr unsigned CONFIG_DR_SHIFT = 5;

// Full-scale range of each PGA setting in millivolts; 101 to 111 are all ±0.256 V.
constexpr float kFullScaleMilliVolts[8] = {6144.0f, 4096.0f, 2048.0f, 1024.0f,
                                           512.0f,  256.0f,  256.0f,  256.0f};
constexpr float kCodesPerFullScale = 32768.0f;

// One conversion's duration at each data rate (8 to 860 samples per second), rounded up.
constexpr useconds_t kConversionUs[8] = {125000, 62500, 31250, 15625, 7813, 4000, 2106, 1163};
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
    float fullScale = kFullScaleMilliVolts[(config & CONFIG_PGA_MASK) >> CONFIG_PGA_SHIFT];
    return static_cast<float>(code) * fullScale / kCodesPerFullScale;
}
