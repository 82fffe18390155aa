// The parser of received datagrams, which come from the network: every frame that is not
// sound is skipped without reading past the datagram, and the sound ones around it are found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flight/telemetry/MavlinkFrame.h"
#include "flight/telemetry/MavlinkMessages.h"
#include "flight/telemetry/MavlinkParser.h"
#include "flight/telemetry/MavlinkPayload.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(const MavlinkMessageKind& kind, const Bytes& payload) {
    MavlinkFrame framer;
    uint8_t out[MavlinkFrame::kMaxFrame];
    const size_t n = framer.encode(kind.id, kind.crcExtra, payload.data(), payload.size(), out);
    return Bytes(out, out + n);
}

// A MAVLink 1 frame: start, length, sequence, system, component, 8-bit id, payload, checksum.
Bytes frameV1(const MavlinkMessageKind& kind, const Bytes& payload) {
    Bytes out = {MavlinkFrame::kStartV1,       static_cast<uint8_t>(payload.size()), 0, 255, 190,
                 static_cast<uint8_t>(kind.id)};
    out.insert(out.end(), payload.begin(), payload.end());
    uint16_t crc = MavlinkFrame::crc(out.data() + 1, out.size() - 1);
    crc = MavlinkFrame::crcAccumulate(kind.crcExtra, crc);
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint32_t> idsIn(const Bytes& datagram, uint64_t* rejected = nullptr) {
    MavlinkParser parser(mavlink::crcExtraOf);
    parser.begin(datagram.data(), datagram.size());
    std::vector<uint32_t> ids;
    while (parser.next()) {
        EXPECT_LE(parser.payload() + parser.payloadLength(), datagram.data() + datagram.size());
        ids.push_back(parser.messageId());
    }
    if (rejected != nullptr) {
        *rejected = parser.rejected();
    }
    return ids;
}

TEST(MavlinkParser, FindsTheSoundFramesOfADatagramAndSkipsTheRest) {
    const Bytes list = frame(mavlink::kParamRequestList, {1, 1});
    const Bytes command = frame(mavlink::kCommandLong, Bytes(33, 7));
    Bytes badChecksum = list;
    badChecksum.back() ^= 0x01;
    Bytes signedFrame = list;
    signedFrame[2] = MavlinkFrame::kIncompatSigned;
    signedFrame.resize(signedFrame.size() + MavlinkFrame::kSignatureLength, 0xAA);
    Bytes unknownFlag = list;
    unknownFlag[2] = 0x02;
    Bytes unknownMessage = frame({9999, 0}, {1, 2, 3});
    Bytes longerThanTheDatagram = list;
    longerThanTheDatagram[1] = 200;
    const Bytes cut(list.begin(), list.end() - 1);

    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<uint32_t> ids;
    };
    const uint32_t L = mavlink::kParamRequestList.id;
    const uint32_t C = mavlink::kCommandLong.id;
    for (const Case& c : std::vector<Case>{
             {"one frame", list, {L}},
             {"two frames", list + command, {L, C}},
             {"MAVLink 1", frameV1(mavlink::kParamRequestList, {1, 1}), {L}},
             {"garbage before", Bytes{0x00, 0xFD, 0x13, 0xFE} + list, {L}},
             {"bad checksum, then a frame", badChecksum + command, {C}},
             {"signed: skipped whole", signedFrame + command, {C}},
             {"unknown incompatibility flag", unknownFlag, {}},
             {"a message this side cannot check", unknownMessage + list, {L}},
             {"length beyond the datagram", longerThanTheDatagram, {}},
             {"cut short", cut, {}},
             {"empty", {}, {}},
             {"a start byte alone", {MavlinkFrame::kStartV2}, {}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsIn(c.datagram), c.ids);
    }
}

TEST(MavlinkParser, ATruncatedPayloadReadsAsZeros) {
    // A frame's payload ends at its last non-zero byte; fields past it are zero.
    const Bytes datagram = frame(mavlink::kCommandLong, Bytes{0, 0, 0x80, 0x3F});  // param1 = 1
    ASSERT_EQ(datagram[1], 4u);
    MavlinkParser parser(mavlink::crcExtraOf);
    parser.begin(datagram.data(), datagram.size());
    ASSERT_TRUE(parser.next());
    EXPECT_FLOAT_EQ(MavlinkPayload::readF32(parser.payload(), parser.payloadLength(), 0), 1.0f);
    EXPECT_EQ(MavlinkPayload::readU16(parser.payload(), parser.payloadLength(),
                                      mavlink::kCommandLongCommand),
              0u);
}

}  // namespace
