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

std::vector<uint32_t> idsIn(const Bytes& datagram, uint64_t* broken = nullptr) {
    MavlinkParser parser(mavlink::crcExtraOf);
    parser.begin(datagram.data(), datagram.size());
    std::vector<uint32_t> ids;
    while (parser.next()) {
        EXPECT_LE(parser.payload() + parser.payloadLength(), datagram.data() + datagram.size());
        ids.push_back(parser.messageId());
    }
    if (broken != nullptr) {
        *broken = parser.brokenDatagrams();
    }
    return ids;
}

TEST(MavlinkParser, FindsTheSoundFramesOfADatagramAndSkipsTheRest) {
    const Bytes list = frame(mavlink::kParamRequestList, {1, 1});
    const Bytes command = frame(mavlink::kCommandLong, Bytes(33, 7));
    Bytes badChecksum = list;
    badChecksum.back() ^= 0x01;
    // The flag is under the checksum: sum it again, then append a signature block.
    Bytes signedFrame = list;
    signedFrame[2] = MavlinkFrame::kIncompatSigned;
    uint16_t sum = MavlinkFrame::crc(signedFrame.data() + 1, signedFrame.size() - 3);
    sum = MavlinkFrame::crcAccumulate(mavlink::kParamRequestList.crcExtra, sum);
    signedFrame[signedFrame.size() - 2] = static_cast<uint8_t>(sum & 0xFF);
    signedFrame[signedFrame.size() - 1] = static_cast<uint8_t>(sum >> 8);
    signedFrame.resize(signedFrame.size() + MavlinkFrame::kSignatureLength, 0xAA);
    Bytes unknownFlag = list;
    unknownFlag[2] = 0x02;
    Bytes unknownMessage = frame({9999, 0}, {1, 2, 3});
    Bytes longerThanTheDatagram = list;
    longerThanTheDatagram[1] = 200;
    const Bytes cut(list.begin(), list.end() - 1);

    // broken: whether the datagram counts as one with a broken frame (once, however much of
    // it is broken); a whole frame of a message this side does not read is not broken.
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<uint32_t> ids;
        uint64_t broken;
    };
    const uint32_t L = mavlink::kParamRequestList.id;
    const uint32_t C = mavlink::kCommandLong.id;
    for (const Case& c : std::vector<Case>{
             {"one frame", list, {L}, 0},
             {"two frames", list + command, {L, C}, 0},
             {"MAVLink 1", frameV1(mavlink::kParamRequestList, {1, 1}), {L}, 0},
             {"garbage before", Bytes{0x00, 0xFD, 0x13, 0xFE} + list, {L}, 1},
             {"bad checksum, then a frame", badChecksum + command, {C}, 1},
             {"two bad checksums", badChecksum + badChecksum, {}, 1},
             {"signed: read with its signature block", signedFrame + command, {L, C}, 0},
             {"unknown incompatibility flag", unknownFlag, {}, 1},
             {"a message this side cannot check", unknownMessage + list, {L}, 0},
             {"length beyond the datagram", longerThanTheDatagram, {}, 1},
             {"cut short", cut, {}, 1},
             {"empty", {}, {}, 0},
             {"a start byte alone", {MavlinkFrame::kStartV2}, {}, 1},
         }) {
        SCOPED_TRACE(c.name);
        uint64_t broken = 0;
        EXPECT_EQ(idsIn(c.datagram, &broken), c.ids);
        EXPECT_EQ(broken, c.broken);
    }
}

TEST(MavlinkParser, CountsBrokenDatagramsNotFramesOrBytes) {
    const Bytes list = frame(mavlink::kParamRequestList, {1, 1});
    Bytes badChecksum = list;
    badChecksum.back() ^= 0x01;
    MavlinkParser parser(mavlink::crcExtraOf);
    for (const Bytes& datagram : {badChecksum + badChecksum + Bytes(40, 0xFD), list, badChecksum}) {
        parser.begin(datagram.data(), datagram.size());
        while (parser.next()) {
        }
    }
    EXPECT_EQ(parser.brokenDatagrams(), 2u);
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
