// Frames out of one received datagram. Everything here comes from the network: every length
// is checked against the datagram before it is used, a frame whose checksum does not hold (or
// whose message this side cannot check) is skipped, and nothing is kept from one datagram to
// the next. MAVLink 1 frames are read too. A signed frame is handed on with its signature
// block, which the caller checks (or not) before it takes the frame's word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flight/telemetry/MavlinkFrame.h"

class MavlinkParser {
  public:
    // The CRC_EXTRA of a message this side reads, or -1.
    using CrcExtraOf = int (*)(uint32_t messageId);

    explicit MavlinkParser(CrcExtraOf crcExtraOf);

    // Starts on a datagram; the bytes stay the caller's until the last next().
    void begin(const uint8_t* data, size_t length);
    // The next sound frame of the datagram; false when none is left.
    bool next();

    uint32_t messageId() const { return id; }
    uint8_t systemId() const { return system; }
    uint8_t componentId() const { return component; }
    const uint8_t* payload() const { return body; }
    size_t payloadLength() const { return bodyLength; }
    // The whole current frame, signature block included when it is signed.
    const uint8_t* frame() const { return frameStart; }
    size_t frameLength() const { return wholeLength; }
    bool isSigned() const { return signedFrame; }

    // Datagrams that held a broken frame (a bad checksum, cut short, bytes that are no
    // frame), each counted once however many such bytes it held. Whole frames of messages
    // this side does not read are not broken: they are somebody else's business.
    uint64_t brokenDatagrams() const { return broken; }

  private:
    enum class Outcome { Sound, Skip, NotAFrame };
    // Tries a frame at the offset. Sound: it is the current one. Skip: a whole frame of a
    // message this side cannot check, frameLength long.
    Outcome frameAt(size_t at, size_t& frameLength);

    CrcExtraOf extraOf;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t cursor = 0;
    bool brokenHere = false;

    uint32_t id = 0;
    uint8_t system = 0;
    uint8_t component = 0;
    const uint8_t* body = nullptr;
    size_t bodyLength = 0;
    const uint8_t* frameStart = nullptr;
    size_t wholeLength = 0;
    bool signedFrame = false;
    uint64_t broken = 0;
};
