/*
 * Builds MAVLink 2 frames in the caller's buffer: encode trims the payload, writes the header and
 * closes with the checksum, low byte first. For a frame to be signed, markSigned runs afterwards
 * on the finished frame and replaces that checksum.
 */
#include "flight/telemetry/MavlinkFrame.h"

#include <cstring>

uint16_t MavlinkFrame::crcAccumulate(uint8_t byte, uint16_t crc) {
    uint8_t tmp = byte ^ static_cast<uint8_t>(crc & 0xFF);
    tmp = static_cast<uint8_t>(tmp ^ (tmp << 4));
    return static_cast<uint16_t>((crc >> 8) ^ (static_cast<uint16_t>(tmp) << 8) ^
                                 (static_cast<uint16_t>(tmp) << 3) ^ (tmp >> 4));
}

uint16_t MavlinkFrame::crc(const uint8_t* data, size_t length, uint16_t crc) {
    for (size_t i = 0; i < length; ++i) {
        crc = crcAccumulate(data[i], crc);
    }
    return crc;
}

size_t MavlinkFrame::truncatedLength(const uint8_t* payload, size_t length) {
    // A payload of 5, 0, 7, 0, 0 shrinks to 3 bytes: the zero between values stays. An all-zero
    // payload keeps one byte, and an empty one stays empty.
    while (length > 1 && payload[length - 1] == 0) {
        --length;
    }
    return length;
}

size_t MavlinkFrame::encode(uint32_t messageId, uint8_t crcExtra, const uint8_t* payload,
                            size_t length, uint8_t* out) {
    if (length > kMaxPayload) {
        length = kMaxPayload;
    }
    length = truncatedLength(payload, length);
    out[0] = kStartV2;
    out[1] = static_cast<uint8_t>(length);
    out[2] = 0;  // incompatibility flags: not signed
    out[3] = 0;  // compatibility flags
    // Wraps from 255 to 0 by itself, as the field is one byte.
    out[4] = sequence++;
    out[5] = system;
    out[6] = kComponentId;
    out[7] = static_cast<uint8_t>(messageId & 0xFF);
    out[8] = static_cast<uint8_t>((messageId >> 8) & 0xFF);
    out[9] = static_cast<uint8_t>((messageId >> 16) & 0xFF);
    if (length > 0) {
        std::memcpy(out + kHeaderLengthV2, payload, length);
    }
    // Covers the nine header bytes after the start byte and the trimmed payload; crcExtra is mixed
    // in last and is not itself sent.
    uint16_t sum = crc(out + 1, kHeaderLengthV2 - 1 + length);
    sum = crcAccumulate(crcExtra, sum);
    out[kHeaderLengthV2 + length] = static_cast<uint8_t>(sum & 0xFF);
    out[kHeaderLengthV2 + length + 1] = static_cast<uint8_t>(sum >> 8);
    return kHeaderLengthV2 + length + kChecksumLength;
}

void MavlinkFrame::markSigned(uint8_t* frame, size_t length, uint8_t crcExtra) {
    // Must come before the sum, which covers this byte.
    frame[2] |= kIncompatSigned;
    // Here length includes the checksum but no signature: a 15-byte frame sums its 12 bytes from
    // index 1.
    uint16_t sum = crc(frame + 1, length - 1 - kChecksumLength);
    sum = crcAccumulate(crcExtra, sum);
    frame[length - 2] = static_cast<uint8_t>(sum & 0xFF);
    frame[length - 1] = static_cast<uint8_t>(sum >> 8);
}
