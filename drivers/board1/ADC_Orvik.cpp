#include "ADC_Orvik.h"

#include <cstdio>

namespace {

constexpr uint8_t kConverterAddress = 0x48;
constexpr int kChannelCount = 4;
// MUX field values: AIN0 to AIN3 against ground.
constexpr uint16_t MUX_AIN0_GND = 0x4000;
constexpr uint16_t MUX_AIN1_GND = 0x5000;
constexpr uint16_t MUX_AIN2_GND = 0x6000;
constexpr uint16_t MUX_AIN3_GND = 0x7000;
// Single-shot conversions at 860 samples per second.
constexpr uint16_t MODE_SINGLESHOT = 0x100;
constexpr uint16_t RATE_860_SPS = 0xE0;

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
    if (channel < 0 || channel >= kChannelCount) {
        std::fputs("Channel number too large\n", stderr);
        return -1;
    }
    converter.setMultiplexer(channelMux[channel]);
    float millivolts = converter.getMilliVolts();
    lastMilliVolts[channel] = millivolts;
    return static_cast<int>(lastMilliVolts[channel]);
}
