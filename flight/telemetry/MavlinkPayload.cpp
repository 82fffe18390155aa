/*
 * Converts between values and little-endian bytes. The appenders end in raw() or text(), which
 * share one fill position that only grows; bytes beyond the buffer's end are dropped without an
 * error. The readers are static and work on the caller's received bytes instead.
 */
#include "flight/telemetry/MavlinkPayload.h"

#include <cstring>

// Shifting makes the order independent of the host's: 0x1234 with size 2 appends 34, then 12.
MavlinkPayload& MavlinkPayload::raw(uint64_t value, size_t size) {
    for (size_t i = 0; i < size && used < sizeof bytes; ++i) {
        bytes[used++] = static_cast<uint8_t>(value >> (8 * i));
    }
    return *this;
}

MavlinkPayload& MavlinkPayload::u8(uint8_t value) {
    return raw(value, 1);
}
MavlinkPayload& MavlinkPayload::i8(int8_t value) {
    return raw(static_cast<uint8_t>(value), 1);
}
MavlinkPayload& MavlinkPayload::u16(uint16_t value) {
    return raw(value, 2);
}
MavlinkPayload& MavlinkPayload::i16(int16_t value) {
    return raw(static_cast<uint16_t>(value), 2);
}
MavlinkPayload& MavlinkPayload::u32(uint32_t value) {
    return raw(value, 4);
}
MavlinkPayload& MavlinkPayload::i32(int32_t value) {
    return raw(static_cast<uint32_t>(value), 4);
}
MavlinkPayload& MavlinkPayload::u64(uint64_t value) {
    return raw(value, 8);
}
MavlinkPayload& MavlinkPayload::f32(float value) {
    uint32_t bits = 0;
    // Copies the bit pattern instead of converting the number: 1.0f becomes 0x3F800000.
    std::memcpy(&bits, &value, sizeof bits);
    return raw(bits, 4);
}

MavlinkPayload& MavlinkPayload::text(const char* value, size_t size) {
    // The search stops at size, so a full-width value needs no terminator. Null gives length 0 and
    // thus only zeros, which zeros() relies on.
    size_t length = value != nullptr ? strnlen(value, size) : 0;
    for (size_t i = 0; i < size && used < sizeof bytes; ++i) {
        bytes[used++] = i < length ? static_cast<uint8_t>(value[i]) : 0;
    }
    return *this;
}

MavlinkPayload& MavlinkPayload::zeros(size_t count) {
    return text(nullptr, count);
}

namespace {

uint64_t readRaw(const uint8_t* payload, size_t length, size_t offset, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        // Tested per byte, so a field cut midway keeps what arrived: a two-byte field of which
        // only 07 was received reads as 7.
        if (offset + i < length) {
            value |= static_cast<uint64_t>(payload[offset + i]) << (8 * i);
        }
    }
    return value;
}

}  // namespace

uint8_t MavlinkPayload::readU8(const uint8_t* payload, size_t length, size_t offset) {
    return static_cast<uint8_t>(readRaw(payload, length, offset, 1));
}

uint16_t MavlinkPayload::readU16(const uint8_t* payload, size_t length, size_t offset) {
    return static_cast<uint16_t>(readRaw(payload, length, offset, 2));
}

int16_t MavlinkPayload::readI16(const uint8_t* payload, size_t length, size_t offset) {
    uint16_t bits = readU16(payload, length, offset);
    int16_t value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float MavlinkPayload::readF32(const uint8_t* payload, size_t length, size_t offset) {
    uint32_t bits = static_cast<uint32_t>(readRaw(payload, length, offset, 4));
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void MavlinkPayload::readText(const uint8_t* payload, size_t length, size_t offset, size_t size,
                              char* out) {
    size_t i = 0;
    for (; i < size; ++i) {
        const char c = static_cast<char>(readU8(payload, length, offset + i));
        if (c == '\0') {
            break;
        }
        out[i] = c;
    }
    // After a full field i equals size, which is why out needs one byte more. A cut payload ends
    // the text early, since readU8 gives 0 there.
    out[i] = '\0';
}
