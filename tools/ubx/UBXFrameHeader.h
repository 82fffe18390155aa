// What the first six bytes of a UBX frame tell, and where in the stream the frame began.
#pragma once

#include <cstdint>

#include "drivers/common/UBXScanner.h"

struct UBXFrameHeader {
    uint64_t offset = 0;
    uint8_t cls = 0;
    uint8_t id = 0;
    uint32_t payload = 0;

    // Reads class, id and payload length from a frame's first six bytes.
    static UBXFrameHeader at(uint64_t offset, const unsigned char* bytes) {
        UBXFrameHeader h;
        h.offset = offset;
        h.cls = bytes[2];
        h.id = bytes[3];
        h.payload = bytes[4] | static_cast<uint32_t>(bytes[5]) << 8;
        return h;
    }

    uint16_t key() const { return static_cast<uint16_t>(cls << 8 | id); }
    uint64_t frameLength() const { return payload + uint64_t{UBXScanner::kFrameOverhead}; }
};
