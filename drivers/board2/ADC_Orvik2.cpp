/*
 * Answers each call through the channel-file helper, which is built here with the folder of the
 * analogue inputs; the class keeps no state beside it.
 */
#include "ADC_Orvik2.h"

#include "drivers/common/BoardMap.h"

ADC_Orvik2::ADC_Orvik2() : channels(BoardMap::kRcioAdcFolder, "adc channel") {}

int ADC_Orvik2::open_channel(int channel) {
    return channels.open(channel);
}

bool ADC_Orvik2::channel_open(int channel) const {
    return channels.isOpen(channel);
}

void ADC_Orvik2::initialize() {
    channels.openEach();
}

int ADC_Orvik2::read(int channel) {
    return channels.read(channel);
}

int ADC_Orvik2::get_channel_count() {
    return channels.kChannelCount;
}
