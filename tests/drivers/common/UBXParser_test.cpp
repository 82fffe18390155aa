#include "drivers/common/UBXParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "drivers/common/UBXScanner.h"
#include "sim/chips/UbxFrame.h"
#include "tests/drivers/common/UbxRecordings.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::UbxFrame;

// A scanner holding one frame, fed byte by byte as the link does, and a parser on it.
struct Framed {
    UBXScanner scanner;
    UBXParser parser{&scanner};

    explicit Framed(const Bytes& frame) {
        int state = 0;
        for (uint8_t b : frame) {
            state = scanner.update(b);
        }
        EXPECT_EQ(state, 9) << "the scanner did not frame the test's bytes";
    }
};

// NAV-POSLLH with hand-written field bytes, so the decoded values rest on nothing else here.
Bytes posllhByHand() {
    Bytes payload = {
        0x10, 0x27, 0x00, 0x00,  // iTOW 10000
        0x00, 0x2F, 0x68, 0x59,  // lon 1500000000
        0x80, 0x87, 0xDA, 0xEB,  // lat -338000000
        0x18, 0xFC, 0xFF, 0xFF,  // height -1000
        0x39, 0x30, 0x00, 0x00,  // hMSL 12345
        0xFF, 0xFF, 0xFF, 0xFF,  // hAcc 4294967295
        0xA0, 0x0F, 0x00, 0x00,  // vAcc 4000
    };
    return UbxFrame::build(0x01, 0x02, payload);
}

TEST(UBXParser, ChecksumIsTheFletcherSumFromClassToPayload) {
    const Bytes body = {0xB5, 0x62, 0x01, 0x03, 0x02, 0x00, 0xAA, 0xBB};
    struct Case {
        uint8_t ckA, ckB;
        int sound;
    };
    for (const Case& c :
         {Case{0x6B, 0x2C, 1}, Case{0x6C, 0x2C, 0}, Case{0x6B, 0x2D, 0}, Case{0x2C, 0x6B, 0}}) {
        Bytes frame = body;
        frame.push_back(c.ckA);
        frame.push_back(c.ckB);
        Framed f(frame);
        EXPECT_EQ(f.parser.checkMessage(), c.sound)
            << std::hex << "CK_A 0x" << int(c.ckA) << " CK_B 0x" << int(c.ckB);
    }
}

TEST(UBXParser, ChecksumWrapsOverALongPayload) {
    Bytes payload(1015);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(0xF0 + i * 7);
    }
    Framed f(UbxFrame::build(0x02, 0x10, payload));
    EXPECT_EQ(f.parser.checkMessage(), 1);
}

// How the parser judges a frame the scanner took byte by byte, or whole from a buffer (the
// buffer path stores it in other pieces).
int judged(const Bytes& frame, bool fromBuffer) {
    UBXScanner scanner;
    UBXParser parser(&scanner);
    int state = 0;
    if (fromBuffer) {
        size_t used = 0;
        state = scanner.scan(frame.data(), frame.size(), &used);
    } else {
        for (uint8_t b : frame) {
            state = scanner.update(b);
        }
    }
    EXPECT_EQ(state, 9) << "the scanner did not frame the test's bytes";
    return parser.checkMessage();
}

// The checksum is summed in words and short pieces: every length must come out right, and a
// change anywhere in the summed bytes must show. A byte changed alters CK_A; two neighbours
// swapped leave CK_A and alter only CK_B, so they catch a byte given the wrong weight.
TEST(UBXParser, ChecksumOfEveryLengthCatchesEveryChangedOrSwappedByte) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 72; ++n) {
        lengths.push_back(n);
    }
    for (size_t n : {120, 1007, 1008, 1009, 1012, 1015}) {
        lengths.push_back(n);
    }
    uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (size_t n : lengths) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            Bytes payload(n);
            for (size_t i = 0; i < n; ++i) {
                // All 0xFF makes the largest sums; a ramp and noise give every byte its own value.
                payload[i] = pattern == 0   ? 0xFF
                             : pattern == 1 ? static_cast<uint8_t>(i * 37 + 11)
                                            : random();
            }
            const Bytes frame = UbxFrame::build(pattern == 0 ? 0xFF : 0x01, 0x07, payload);
            const size_t end = frame.size() - 2;  // the checksum bytes
            for (bool fromBuffer : {false, true}) {
                const std::string what = "payload " + std::to_string(n) + ", pattern " +
                                         std::to_string(pattern) +
                                         (fromBuffer ? ", from a buffer" : ", byte by byte");
                ASSERT_EQ(judged(frame, fromBuffer), 1) << what;
                // Long frames: the first and last words and a sample between them.
                for (size_t i = 2; i < end; i += (n > 120 && i > 90 && i + 90 < end) ? 13 : 1) {
                    if (i == 4 || i == 5) {
                        continue;  // the length bytes frame it anew
                    }
                    Bytes changed = frame;
                    ++changed[i];
                    EXPECT_EQ(judged(changed, fromBuffer), 0) << what << ", byte " << i;
                    if (i + 1 < end && i + 1 != 4 && frame[i] != frame[i + 1]) {
                        Bytes swapped = frame;
                        std::swap(swapped[i], swapped[i + 1]);
                        EXPECT_EQ(judged(swapped, fromBuffer), 0)
                            << what << ", bytes " << i << " and " << i + 1 << " swapped";
                    }
                }
            }
        }
    }
}

TEST(UBXParser, DecodesPosllhFieldsWithTheirSignedness) {
    Framed f(posllhByHand());
    std::vector<double> data{99.0};
    EXPECT_EQ(f.parser.decodeMessage(data), 258);
    EXPECT_EQ(data, (std::vector<double>{10000.0, 1500000000.0, -338000000.0, -1000.0, 12345.0,
                                         4294967295.0, 4000.0}));
}

TEST(UBXParser, DecodesStatusIntoExactlyTwoValues) {
    UbxFrame::Status status;
    status.iTOW = 777;
    status.gpsFix = 3;
    status.flags = 0xDD;
    status.fixStat = 0x44;
    Framed f(UbxFrame::navStatus(status));
    std::vector<double> data{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(f.parser.decodeMessage(data), 259);
    EXPECT_EQ(data, (std::vector<double>{3.0, 221.0}));
}

Bytes withPayloadByteChanged(Bytes frame, size_t payloadIndex) {
    frame[6 + payloadIndex] ^= 0x40;
    return frame;
}

struct RejectCase {
    std::string name;
    Bytes frame;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class UBXParserRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(UBXParserRejects, YieldsZeroAndLeavesTheVector) {
    Framed f(GetParam().frame);
    const std::vector<double> before{1.5, -2.5, 3.5};
    std::vector<double> data = before;
    EXPECT_EQ(f.parser.decodeMessage(data), 0);
    EXPECT_EQ(data, before);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, UBXParserRejects,
    testing::Values(
        RejectCase{"PosllhWithAPayloadByteChanged", withPayloadByteChanged(posllhByHand(), 5)},
        RejectCase{"StatusWithAPayloadByteChanged",
                   withPayloadByteChanged(UbxFrame::navStatus({}), 4)},
        RejectCase{"SoundAck", UbxFrame::ack(0x06, 0x01)},
        RejectCase{"SoundNavDop", UbxFrame::build(0x01, 0x04, Bytes(18, 0x22))},
        RejectCase{"PosllhKeyInAnotherClass", UbxFrame::build(0x02, 0x01, Bytes(28, 0x01))},
        // Sound frames of the right kind whose payload cannot hold the fields: decoding them
        // would read past the frame.
        RejectCase{"PosllhWithoutPayload", UbxFrame::build(0x01, 0x02, {})},
        RejectCase{"PosllhOneByteShort", UbxFrame::build(0x01, 0x02, Bytes(27, 0x01))},
        RejectCase{"StatusWithoutFlags", UbxFrame::build(0x01, 0x03, Bytes(5, 0x03))},
        RejectCase{"StatusWithoutPayload", UbxFrame::build(0x01, 0x03, {})}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

TEST(UBXParser, PayloadJustLongEnoughDecodes) {
    std::vector<double> data;
    Framed posllh(UbxFrame::build(0x01, 0x02, Bytes(28, 0x01)));
    EXPECT_EQ(posllh.parser.decodeMessage(data), 258);
    EXPECT_EQ(data.size(), 7u);
    EXPECT_EQ(data[6], 16843009.0);

    Bytes statusPayload = {0, 0, 0, 0, 0x02, 0x0D};
    Framed status(UbxFrame::build(0x01, 0x03, statusPayload));
    EXPECT_EQ(status.parser.decodeMessage(data), 259);
    EXPECT_EQ(data, (std::vector<double>{2.0, 13.0}));
}

TEST(UBXParser, ScannerWithoutACompleteFrameIsNotSound) {
    UBXScanner scanner;
    UBXParser parser(&scanner);
    std::vector<double> data{4.0};
    EXPECT_EQ(parser.checkMessage(), 0);
    EXPECT_EQ(parser.decodeMessage(data), 0);

    // A frame taken and reset leaves its bytes in the buffer, but no frame to examine.
    for (uint8_t b : posllhByHand()) {
        scanner.update(b);
    }
    ASSERT_EQ(parser.checkMessage(), 1);
    scanner.reset();
    EXPECT_EQ(parser.checkMessage(), 0);
    EXPECT_EQ(parser.decodeMessage(data), 0);
    EXPECT_EQ(data, std::vector<double>{4.0});
}

// ---- recorded receiver output -------------------------------------------------------------

using ubxtest::readRecording;

struct FoundFrame {
    size_t offset;
    uint16_t key;
    std::vector<double> values;  // decoded fields of NAV-POSLLH and NAV-STATUS
    bool operator<(const FoundFrame& o) const { return offset < o.offset; }
};

// A plain walk: a frame is wherever both sync bytes, a length that fits the file and a
// matching checksum line up; after one, the walk goes on behind it.
std::vector<FoundFrame> walkFrames(const Bytes& data, size_t largestPayload) {
    std::vector<FoundFrame> found;
    size_t i = 0;
    while (i + 8 <= data.size()) {
        if (data[i] == 0xB5 && data[i + 1] == 0x62) {
            const size_t n = UbxFrame::getU16(&data[i + 4]);
            if (i + 8 + n <= data.size()) {
                Bytes ck = UbxFrame::checksum(&data[i + 2], n + 4);
                if (ck[0] == data[i + 6 + n] && ck[1] == data[i + 7 + n]) {
                    if (n <= largestPayload) {
                        FoundFrame f{i, static_cast<uint16_t>(data[i + 2] << 8 | data[i + 3]), {}};
                        const uint8_t* p = &data[i + 6];
                        if (f.key == 0x0102 && n >= 28) {
                            f.values = {
                                double(UbxFrame::getU32(p)),      double(UbxFrame::getI32(p + 4)),
                                double(UbxFrame::getI32(p + 8)),  double(UbxFrame::getI32(p + 12)),
                                double(UbxFrame::getI32(p + 16)), double(UbxFrame::getU32(p + 20)),
                                double(UbxFrame::getU32(p + 24))};
                        } else if (f.key == 0x0103 && n >= 6) {
                            f.values = {double(p[4]), double(p[5])};
                        }
                        found.push_back(f);
                    }
                    i += 8 + n;
                    continue;
                }
            }
        }
        ++i;
    }
    return found;
}

struct ScanResult {
    std::vector<FoundFrame> frames;  // sound frames, as the parser judged them
    std::vector<bool> busy;          // per byte: a candidate frame was open before it
};

// The stream run through scanner and parser the way the link does it.
ScanResult scanFrames(const Bytes& data) {
    ScanResult result;
    UBXScanner scanner;
    UBXParser parser(&scanner);
    int state = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        result.busy.push_back(state != 0);
        state = scanner.update(data[i]);
        if (state == 9) {
            const uint8_t* frame = scanner.getMessage();
            FoundFrame f{i + 1 - scanner.getMessageLength(),
                         static_cast<uint16_t>(frame[2] << 8 | frame[3]),
                         {}};
            if (parser.checkMessage() == 1) {
                if (parser.decodeMessage(f.values) == 0) {
                    f.values.clear();
                }
                result.frames.push_back(f);
            }
            scanner.reset();
            state = 0;
        }
    }
    return result;
}

struct RecordingCase {
    std::string file;
    size_t soundFrames;
    size_t posllh;
};

void PrintTo(const RecordingCase& c, std::ostream* os) {
    *os << c.file;
}

class UBXRecordings : public testing::TestWithParam<RecordingCase> {};

TEST_P(UBXRecordings, EveryFrameAPlainWalkFindsIsFoundAndDecodedAlike) {
    const RecordingCase& c = GetParam();
    Bytes data = readRecording(c.file);
    if (data.empty()) {
        GTEST_SKIP() << "recording " << c.file << " is not here";
    }
    std::vector<FoundFrame> walked = walkFrames(data, 1015);
    ScanResult scanned = scanFrames(data);

    EXPECT_EQ(scanned.frames.size(), c.soundFrames);
    size_t posllh = 0;
    for (const FoundFrame& f : scanned.frames) {
        posllh += f.key == 0x0102 ? 1 : 0;
    }
    EXPECT_EQ(posllh, c.posllh);

    // Whatever the scanner accepts, the walk found at the same place with the same values.
    std::map<size_t, const FoundFrame*> byOffset;
    for (const FoundFrame& f : walked) {
        byOffset[f.offset] = &f;
    }
    for (const FoundFrame& f : scanned.frames) {
        auto it = byOffset.find(f.offset);
        ASSERT_NE(it, byOffset.end()) << "frame at " << f.offset << " not found by the walk";
        EXPECT_EQ(f.key, it->second->key) << "at " << f.offset;
        EXPECT_EQ(f.values, it->second->values) << "at " << f.offset;
    }
    // A frame the walk finds and the scanner misses must begin while the scanner is still
    // collecting an earlier candidate (a frame the recorder cut short announces more bytes
    // than it has).
    std::set<size_t> accepted;
    for (const FoundFrame& f : scanned.frames) {
        accepted.insert(f.offset);
    }
    for (const FoundFrame& f : walked) {
        if (accepted.count(f.offset) == 0) {
            EXPECT_TRUE(scanned.busy[f.offset]) << "frame at " << f.offset << " missed";
        }
    }
}

// Sound frames as a separate count of each file gives them: MIXED, BADCK2 and ALL as their
// sources list them (ALL less its one frame over 1015 payload bytes, which cannot fit).
INSTANTIATE_TEST_SUITE_P(Files, UBXRecordings,
                         testing::Values(RecordingCase{"u-blox-m8t-time.log", 1511, 151},
                                         RecordingCase{"pygpsdata-MIXED.log", 300, 21},
                                         RecordingCase{"pygpsdata-ALL.log", 102, 1},
                                         RecordingCase{"pygpsdata-BADCK2.log", 25, 1},
                                         RecordingCase{"6P-raw-PPP.ubx", 1526, 249}),
                         [](const testing::TestParamInfo<RecordingCase>& info) {
                             std::string name;
                             for (char ch : info.param.file) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

}  // namespace
