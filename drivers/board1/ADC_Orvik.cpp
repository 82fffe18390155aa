/*
 * Reads four analogue inputs through one shared ADS1115: each read points the converter's
 * multiplexer at the requested channel, takes the result in millivolts and returns it as a whole
 * number.
 */
#include "ADC_Orvik.h"

#include <cstdio>

#include "drivers/board1/ADS1115Registers.h"
#include "drivers/common/BoardMap.h"

namespace {

constexpr uint8_t kConverterAddress = BoardMap::kConverterAddress;
// Must match the literal 4 that sizes both member arrays, since read() bounds its index with this.
constexpr int kChannelCount = 4;
// AIN0 to AIN3 against ground; single-shot conversions at 860 samples per second.
using ADS1115Registers::MUX_AIN0_GND;
using ADS1115Registers::MUX_AIN1_GND;
using ADS1115Registers::MUX_AIN2_GND;
using ADS1115Registers::MUX_AIN3_GND;
constexpr uint16_t MODE_SINGLESHOT = ADS1115Registers::CONFIG_MODE_SINGLESHOT;
constexpr uint16_t RATE_860_SPS = ADS1115Registers::DR_860_SPS;

}  // namespace

ADC_Orvik::ADC_Orvik()
    : converter(kConverterAddress),
      channelMux{MUX_AIN0_GND, MUX_AIN1_GND, MUX_AIN2_GND, MUX_AIN3_GND},
      lastMilliVolts{0.0f, 0.0f, 0.0f, 0.0f} {}

void ADC_Orvik::initialize() {
    ADS1115 settings(kConverterAddress);
    settings.setMode(MODE_SINGLESHOT);
    settings.setRate(RATE_860_SPS);
}

int ADC_Orvik::get_channel_count() {
    return kChannelCount;
}

int ADC_Orvik::read(int channel) {
    // Checked before any indexing: -1 or 4 returns here with the converter untouched.
    if (channel < 0 || channel >= kChannelCount) {
        std::fputs("Channel number too large\n", stderr);
        return -1;
    }
    // Must precede the conversion, or the previously selected input would be measured.
    converter.setMultiplexer(channelMux[channel]);
    float millivolts = converter.getMilliVolts();
    lastMilliVolts[channel] = millivolts;
    return static_cast<int>(lastMilliVolts[channel]);
}
