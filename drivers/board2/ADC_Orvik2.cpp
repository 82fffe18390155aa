#include "ADC_Orvik2.h"

#include <cstdio>

#include "drivers/board2/RcioChannelFile.h"

namespace {

constexpr const char* kChannelDirectory = "/sys/kernel/rcio/adc";
constexpr const char* kChannelName = "adc channel";

}  // namespace

ADC_Orvik2::ADC_Orvik2() {
    for (int& fd : channelFds) {
        fd = -1;
    }
}

int ADC_Orvik2::open_channel(int channel) {
    return RcioChannelFile::open(kChannelDirectory, kChannelName, channel);
}

void ADC_Orvik2::initialize() {
    RcioChannelFile::openEach(kChannelDirectory, kChannelName, channelFds, kChannelCount);
}

int ADC_Orvik2::read(int channel) {
    if (channel < 0 || channel >= kChannelCount) {
        std::fputs("Channel number too large\n", stderr);
        return -1;
    }
    return RcioChannelFile::read(channelFds[channel]);
}

int ADC_Orvik2::get_channel_count() {
    return kChannelCount;
}
