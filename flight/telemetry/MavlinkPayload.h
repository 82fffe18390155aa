// A message payload in the making: fields appended little-endian in wire order (MAVLink sorts
// a message's base fields by type size, largest first, and appends the extension fields in
// their declared order), into a fixed buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flight/telemetry/MavlinkFrame.h"

class MavlinkPayload {
  public:
    MavlinkPayload& u8(uint8_t value);
    MavlinkPayload& i8(int8_t value);
    MavlinkPayload& u16(uint16_t value);
    MavlinkPayload& i16(int16_t value);
    MavlinkPayload& u32(uint32_t value);
    MavlinkPayload& i32(int32_t value);
    MavlinkPayload& u64(uint64_t value);
    MavlinkPayload& f32(float value);
    // A char[size] field: the text, cut at size, padded with zeros (no terminator when full).
    MavlinkPayload& text(const char* value, size_t size);
    MavlinkPayload& zeros(size_t count);

    const uint8_t* data() const { return bytes; }
    size_t length() const { return used; }

    // Field readers for received payloads, which arrive cut at their last non-zero byte: a
    // field past the received length reads as zero.
    static uint8_t readU8(const uint8_t* payload, size_t length, size_t offset);
    static uint16_t readU16(const uint8_t* payload, size_t length, size_t offset);
    static int16_t readI16(const uint8_t* payload, size_t length, size_t offset);
    static float readF32(const uint8_t* payload, size_t length, size_t offset);
    // A char[size] field as a terminated text in out (room for size + 1).
    static void readText(const uint8_t* payload, size_t length, size_t offset, size_t size,
                         char* out);

  private:
    MavlinkPayload& raw(uint64_t value, size_t size);

    uint8_t bytes[MavlinkFrame::kMaxPayload] = {};
    size_t used = 0;
};
