// What framing needs to know of one message: its id and its CRC_EXTRA (a checksum of the
// message's name and field layout, so that both ends agree on the layout).
#pragma once

#include <cstdint>

struct MavlinkMessageKind {
    uint32_t id;
    uint8_t crcExtra;
};
