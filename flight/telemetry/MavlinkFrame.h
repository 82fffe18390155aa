// MAVLink 2 framing: header, payload cut at its last non-zero byte, and the CRC-16/MCRF4XX
// checksum over everything after the start byte plus the message's CRC_EXTRA, which ties the
// frame to one layout of the message's fields.
#pragma once

#include <cstddef>
#include <cstdint>

class MavlinkFrame {
  public:
    static constexpr uint8_t kStartV2 = 0xFD;
    static constexpr uint8_t kStartV1 = 0xFE;
    static constexpr size_t kHeaderLengthV2 = 10;  // start byte included
    static constexpr size_t kHeaderLengthV1 = 6;
    static constexpr size_t kChecksumLength = 2;
    static constexpr size_t kSignatureLength = 13;
    static constexpr uint8_t kIncompatSigned = 0x01;
    static constexpr size_t kMaxPayload = 255;
    static constexpr size_t kMaxFrame = kHeaderLengthV2 + kMaxPayload + kChecksumLength;
    // The aircraft's system id unless the settings give another (two aircraft on one ground
    // station); 255 is the ground stations' own.
    static constexpr uint8_t kDefaultSystemId = 1;
    static constexpr uint8_t kComponentId = 1;  // MAV_COMP_ID_AUTOPILOT1

    static uint16_t crcAccumulate(uint8_t byte, uint16_t crc);
    static uint16_t crc(const uint8_t* data, size_t length, uint16_t crc = 0xFFFF);
    // Payload length on the wire: trailing zero bytes are not sent, but at least one byte is.
    static size_t truncatedLength(const uint8_t* payload, size_t length);
    // Sets an encoded frame's signed flag and writes its checksum again (the flag is under the
    // checksum); the signature block is the signer's to append.
    static void markSigned(uint8_t* frame, size_t length, uint8_t crcExtra);

    // Writes one frame of the message into out (room for kMaxFrame bytes) and returns its
    // length; each frame takes the next sequence number.
    size_t encode(uint32_t messageId, uint8_t crcExtra, const uint8_t* payload, size_t length,
                  uint8_t* out);

    void setSystemId(uint8_t id) { system = id; }
    uint8_t systemId() const { return system; }

  private:
    uint8_t sequence = 0;
    uint8_t system = kDefaultSystemId;
};
