/*
 * Reads RC channels through the channel-file helper alone, built here with the RC input folder; no
 * decoding happens here.
 */
#include "RCInput_Orvik2.h"

#include "drivers/common/BoardMap.h"

RCInput_Orvik2::RCInput_Orvik2() : channels(BoardMap::kRcioRcInputFolder, "channel") {}

int RCInput_Orvik2::open_channel(int channel) {
    return channels.open(channel);
}

void RCInput_Orvik2::initialize() {
    channels.openEach();
}

int RCInput_Orvik2::read(int channel) {
    return channels.read(channel);
}
