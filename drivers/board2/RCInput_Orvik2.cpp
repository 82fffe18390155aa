#include "RCInput_Orvik2.h"

#include <cstdio>

#include "drivers/board2/RcioChannelFile.h"

namespace {

constexpr const char* kChannelDirectory = "/sys/kernel/rcio/rcin";
constexpr const char* kChannelName = "channel";

}  // namespace

RCInput_Orvik2::RCInput_Orvik2() {
    for (int& fd : channelFds) {
        fd = -1;
    }
}

int RCInput_Orvik2::open_channel(int channel) {
    return RcioChannelFile::open(kChannelDirectory, kChannelName, channel);
}

void RCInput_Orvik2::initialize() {
    RcioChannelFile::openEach(kChannelDirectory, kChannelName, channelFds, kChannelCount);
}

int RCInput_Orvik2::read(int channel) {
    if (channel < 0 || channel >= kChannelCount) {
        std::fputs("Channel number too large\n", stderr);
        return -1;
    }
    return RcioChannelFile::read(channelFds[channel]);
}
