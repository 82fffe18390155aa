#include "drivers/common/UBXScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/chips/UbxFrame.h"
#include "tests/drivers/common/UbxRecordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<int> feed(UBXScanner& scanner, const Bytes& bytes) {
    std::vector<int> states;
    for (uint8_t b : bytes) {
        states.push_back(scanner.update(b));
    }
    return states;
}

Bytes bufferStart(UBXScanner& scanner, size_t count) {
    return Bytes(scanner.getMessage(), scanner.getMessage() + count);
}

struct FramingCase {
    std::string name;
    Bytes bytes;
    std::vector<int> states;
    uint32_t messageLength;
    uint32_t position;
    Bytes frame;  // what the buffer holds from index 0 once the frame is complete
};

// Test listings show the case by name rather than as raw object bytes.
void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class UBXScannerFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(UBXScannerFraming, ReportsEveryStateAndKeepsTheFrameFromIndexZero) {
    const FramingCase& c = GetParam();
    UBXScanner scanner;
    EXPECT_EQ(feed(scanner, c.bytes), c.states);
    EXPECT_EQ(scanner.getMessageLength(), c.messageLength);
    EXPECT_EQ(scanner.getPosition(), c.position);
    EXPECT_EQ(bufferStart(scanner, c.frame.size()), c.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, UBXScannerFraming,
    testing::Values(
        FramingCase{"TwoBytePayload",
                    {0xB5, 0x62, 0x01, 0x03, 0x02, 0x00, 0xAA, 0xBB, 0xC1, 0xD2},
                    {1, 2, 3, 4, 5, 6, 6, 7, 8, 9},
                    10,
                    10,
                    {0xB5, 0x62, 0x01, 0x03, 0x02, 0x00, 0xAA, 0xBB, 0xC1, 0xD2}},
        FramingCase{"ZeroLengthPayloadCompletesAtItsEighthByte",
                    {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x18},
                    {1, 2, 3, 4, 5, 7, 8, 9},
                    8,
                    8,
                    {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x18}},
        FramingCase{"RepeatedFirstSyncRestartsAtTheSecond",
                    {0xB5, 0xB5, 0x62, 0x05, 0x01, 0x00, 0x00, 0x06, 0x0B},
                    {1, 1, 2, 3, 4, 5, 7, 8, 9},
                    8,
                    8,
                    {0xB5, 0x62, 0x05, 0x01, 0x00, 0x00, 0x06, 0x0B}},
        FramingCase{"JunkAndBrokenSyncBeforeAFrameIsDropped",
                    {0xFF, 0x00, 0x62, 0xB5, 0x00, 0xB5, 0x62, 0x05, 0x01, 0x00, 0x00, 0x06, 0x0B},
                    {0, 0, 0, 1, 0, 1, 2, 3, 4, 5, 7, 8, 9},
                    8,
                    8,
                    {0xB5, 0x62, 0x05, 0x01, 0x00, 0x00, 0x06, 0x0B}},
        // Payload bytes may look like sync bytes; inside a frame they are data.
        FramingCase{"SyncBytesInsideThePayloadAreData",
                    {0xB5, 0x62, 0x01, 0x03, 0x03, 0x00, 0xB5, 0x62, 0xB5, 0x11, 0x22},
                    {1, 2, 3, 4, 5, 6, 6, 6, 7, 8, 9},
                    11,
                    11,
                    {0xB5, 0x62, 0x01, 0x03, 0x03, 0x00, 0xB5, 0x62, 0xB5, 0x11, 0x22}}),
    [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST(UBXScanner, IdleBytesKeepItWaitingForSync) {
    UBXScanner scanner;
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(scanner.update(0xFF), 0);
        ASSERT_EQ(scanner.getPosition(), 0u);
    }
    EXPECT_EQ(scanner.getMessageLength(), 0u);
}

// A frame header announcing the payload length, followed by that many filler bytes that
// cannot start a frame.
Bytes longFrameStart(uint32_t payloadLength, uint32_t payloadBytesGiven) {
    Bytes bytes{0xB5,
                0x62,
                0x02,
                0x10,
                static_cast<uint8_t>(payloadLength & 0xFF),
                static_cast<uint8_t>(payloadLength >> 8)};
    bytes.insert(bytes.end(), payloadBytesGiven, 0x5A);
    return bytes;
}

TEST(UBXScanner, LargestFittingFrameCompletes) {
    UBXScanner scanner;
    std::vector<int> states = feed(scanner, longFrameStart(1015, 1015));
    EXPECT_EQ(states.back(), 7);
    EXPECT_EQ(scanner.getPosition(), 1021u);
    EXPECT_EQ(scanner.update(0x01), 8);
    EXPECT_EQ(scanner.update(0x02), 9);
    EXPECT_EQ(scanner.getMessageLength(), 1023u);
    EXPECT_EQ(scanner.getPosition(), 1023u);
    EXPECT_EQ(scanner.getMessage()[1021], 0x01);
    EXPECT_EQ(scanner.getMessage()[1022], 0x02);
}

class UBXScannerOversize : public testing::TestWithParam<uint32_t> {};

TEST_P(UBXScannerOversize, ResetsWhenThePositionReaches1022AndScansAfresh) {
    const uint32_t payloadLength = GetParam();
    UBXScanner scanner;
    // 1015 payload bytes bring the position to 1021; the next one would leave no room for
    // the checksum.
    std::vector<int> states = feed(scanner, longFrameStart(payloadLength, 1015));
    EXPECT_EQ(states.back(), 6);
    EXPECT_EQ(scanner.getPosition(), 1021u);
    EXPECT_EQ(scanner.update(0x5A), 0);
    EXPECT_EQ(scanner.getPosition(), 0u);
    EXPECT_EQ(scanner.getMessageLength(), 0u);

    // The rest of the dropped frame is scanned as ordinary bytes; a frame after it is found.
    Bytes next = sim::UbxFrame::ack(0x06, 0x01);
    std::vector<int> after = feed(scanner, next);
    EXPECT_EQ(after.back(), 9);
    EXPECT_EQ(scanner.getMessageLength(), next.size());
    EXPECT_EQ(bufferStart(scanner, next.size()), next);
}

INSTANTIATE_TEST_SUITE_P(PayloadLengths, UBXScannerOversize,
                         testing::Values(1016u, 1017u, 0x8000u, 0xFFFFu));

TEST(UBXScanner, CompleteFrameHoldsUntilReset) {
    UBXScanner scanner;
    Bytes frame = sim::UbxFrame::ack(0x06, 0x08);
    feed(scanner, frame);
    ASSERT_EQ(scanner.getMessageLength(), frame.size());

    for (uint8_t b : Bytes{0xB5, 0x62, 0x01, 0x02, 0xFF, 0x00}) {
        EXPECT_EQ(scanner.update(b), 9);
    }
    EXPECT_EQ(scanner.getMessageLength(), frame.size());
    EXPECT_EQ(scanner.getPosition(), frame.size());
    EXPECT_EQ(bufferStart(scanner, frame.size()), frame);

    scanner.reset();
    EXPECT_EQ(scanner.getMessageLength(), 0u);
    EXPECT_EQ(scanner.getPosition(), 0u);
    Bytes second = sim::UbxFrame::navStatus({});
    EXPECT_EQ(feed(scanner, second).back(), 9);
    EXPECT_EQ(bufferStart(scanner, second.size()), second);
}

// ---- the buffer path against the byte path ------------------------------------------------

// Everything of a scanner that shows: its whole buffer, position, message length.
bool alike(UBXScanner& a, UBXScanner& b) {
    return a.getPosition() == b.getPosition() && a.getMessageLength() == b.getMessageLength() &&
           std::memcmp(a.getMessage(), b.getMessage(), UBXScanner::buffer_length) == 0;
}

// The length of the next piece of the stream handed over at once.
using Chunking = std::function<size_t()>;

// Feeds the stream to one scanner byte by byte and to another through scan() in the pieces
// the chunking gives, the owner's way (take a complete frame, reset, go on). After every call
// of scan() the byte path has taken the same bytes; scan() must have stopped exactly at the
// byte for which update() reported a complete frame, and both scanners must look alike.
// Returns the number of frames.
size_t expectBothPathsAlike(const Bytes& stream, const Chunking& nextPiece,
                            const std::string& what) {
    UBXScanner bytewise;
    UBXScanner buffered;
    size_t frames = 0;
    size_t fed = 0;
    int state = UBXScanner::kSync1;
    while (fed < stream.size()) {
        const size_t piece = std::min(std::max<size_t>(nextPiece(), 1), stream.size() - fed);
        size_t done = 0;
        while (done < piece) {
            size_t used = 0;
            const int scanned = buffered.scan(stream.data() + fed + done, piece - done, &used);
            if (used == 0 || used > piece - done) {
                ADD_FAILURE() << what << ": scan took " << used << " of " << piece - done
                              << " bytes at " << fed + done;
                return frames;
            }
            for (size_t i = 0; i < used; ++i) {
                state = bytewise.update(stream[fed + done + i]);
                if (state == UBXScanner::kFrameComplete && i + 1 < used) {
                    ADD_FAILURE() << what << ": scan went past a frame complete at "
                                  << fed + done + i;
                    return frames;
                }
            }
            done += used;
            if (scanned != state || !alike(buffered, bytewise)) {
                ADD_FAILURE() << what << ": paths differ after byte " << fed + done << " (state "
                              << scanned << " against " << state << ", position "
                              << buffered.getPosition() << " against " << bytewise.getPosition()
                              << ")";
                return frames;
            }
            if (state == UBXScanner::kFrameComplete) {
                ++frames;
                bytewise.reset();
                buffered.reset();
            }
        }
        fed += piece;
    }
    return frames;
}

// Fixed piece lengths from one byte to the whole stream, and random ones.
std::vector<std::pair<std::string, Chunking>> chunkings(size_t streamLength, uint32_t seed) {
    std::vector<std::pair<std::string, Chunking>> out;
    for (size_t n :
         {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{24}, size_t{36}, size_t{64},
          size_t{512}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{4096}, streamLength}) {
        out.emplace_back("pieces of " + std::to_string(n), [n] { return n; });
    }
    for (uint32_t s = seed; s < seed + 3; ++s) {
        auto random = std::make_shared<std::mt19937>(s);
        // Mostly short pieces, some long ones: frames split at every kind of place.
        out.emplace_back("random pieces, seed " + std::to_string(s), [random] {
            std::uniform_int_distribution<int> kind(0, 3);
            std::uniform_int_distribution<size_t> shortPiece(1, 40);
            std::uniform_int_distribution<size_t> longPiece(1, 3000);
            return kind(*random) == 0 ? longPiece(*random) : shortPiece(*random);
        });
    }
    return out;
}

TEST(UBXScannerBuffer, RecordedStreamsGiveTheByteWiseFramesInEveryChunking) {
    for (const std::string& name : ubxtest::recordingNames()) {
        const Bytes data = ubxtest::readRecording(name);
        if (data.empty()) {
            GTEST_SKIP() << "recording " << name << " is not here";
        }
        size_t firstCount = 0;
        for (const auto& [label, chunking] : chunkings(data.size(), 1)) {
            const size_t frames = expectBothPathsAlike(data, chunking, name + ", " + label);
            if (firstCount == 0) {
                firstCount = frames;
                EXPECT_GT(frames, 20u) << name;
            }
            EXPECT_EQ(frames, firstCount) << name << ", " << label;
        }
    }
}

// A stream made to meet the scanner's every rule: sound frames of every length up to the
// largest that fits, frames one byte too long and far too long, frames cut short, repeated
// and broken sync bytes, sync bytes inside payloads, junk and idle runs.
Bytes randomStream(std::mt19937& random, size_t pieces) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 7);
    auto bytes = [&](size_t n) {
        Bytes out(n);
        for (uint8_t& b : out) {
            // Sync bytes far more often than by chance.
            const int r = byte(random);
            b = r < 24 ? 0xB5 : r < 48 ? 0x62 : static_cast<uint8_t>(byte(random));
        }
        return out;
    };
    auto upTo = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(random); };
    auto frame = [&](size_t payload) {
        return sim::UbxFrame::build(static_cast<uint8_t>(byte(random)),
                                    static_cast<uint8_t>(byte(random)), bytes(payload));
    };
    Bytes stream;
    auto append = [&stream](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    for (size_t i = 0; i < pieces; ++i) {
        switch (kind(random)) {
            case 0:
                append(Bytes(upTo(300), 0xFF));
                break;
            case 1:
                append(bytes(upTo(40)));
                break;
            case 2: {
                const size_t lengths[] = {0, 1, 2, 16, 28, upTo(200), 1014, 1015};
                append(frame(lengths[upTo(7)]));
                break;
            }
            case 3: {
                // A header announcing more than fits, and some or all of what it announced.
                const size_t announced = 1016 + upTo(i % 2 == 0 ? 3 : 64000);
                append(longFrameStart(static_cast<uint32_t>(announced), 0));
                append(bytes(upTo(1100)));
                break;
            }
            case 4: {
                Bytes cut = frame(upTo(60));
                cut.resize(upTo(cut.size()));
                append(cut);
                break;
            }
            case 5:
                append(Bytes(1 + upTo(3), 0xB5));
                append(frame(upTo(40)));
                break;
            case 6:
                append(Bytes{0xB5, static_cast<uint8_t>(byte(random))});
                break;
            default:
                append(frame(upTo(40)));
                break;
        }
    }
    return stream;
}

TEST(UBXScannerBuffer, RandomStreamsGiveTheByteWiseFramesInEveryChunking) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        const Bytes stream = randomStream(random, 800);
        size_t firstCount = 0;
        for (const auto& [label, chunking] : chunkings(stream.size(), seed * 10)) {
            const size_t frames = expectBothPathsAlike(
                stream, chunking, "seed " + std::to_string(seed) + ", " + label);
            if (firstCount == 0) {
                firstCount = frames;
                EXPECT_GT(frames, 40u) << "seed " << seed;
            }
            EXPECT_EQ(frames, firstCount) << "seed " << seed << ", " << label;
        }
    }
}

TEST(UBXScannerBuffer, WholeFramesOfEveryLengthLandAsByteWiseOnes) {
    // A frame lying whole in the input is moved in pieces whose sizes follow its length;
    // each must land exactly where update() puts it and nothing beyond, over a buffer that
    // a longer frame filled before. Bytes after each frame show a move that overshoots.
    const Bytes longest = sim::UbxFrame::build(0x0A, 0x0B, Bytes(1015, 0xAA));
    const Bytes after = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    for (size_t n = 0; n <= 1016; n += n < 80 || n >= 1000 ? 1 : 29) {
        Bytes payload(n);
        for (size_t i = 0; i < n; ++i) {
            payload[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        const Bytes frame = sim::UbxFrame::build(0x01, 0x02, payload);
        Bytes stream = longest;
        stream.insert(stream.end(), frame.begin(), frame.end());
        stream.insert(stream.end(), after.begin(), after.end());
        stream.insert(stream.end(), frame.begin(), frame.end());
        const size_t frames = expectBothPathsAlike(
            stream, [&stream] { return stream.size(); }, "payload " + std::to_string(n));
        EXPECT_EQ(frames, n <= 1015 ? 3u : 1u) << "payload " << n;
    }
}

TEST(UBXScannerBuffer, CompleteFrameTakesOneByteAtATimeUntilReset) {
    // As update() does: bytes after a complete frame are dropped one per call, the frame kept.
    UBXScanner scanner;
    const Bytes frame = sim::UbxFrame::ack(0x06, 0x01);
    Bytes stream = frame;
    stream.insert(stream.end(), {0xB5, 0x62, 0x05});
    size_t used = 0;
    ASSERT_EQ(scanner.scan(stream.data(), stream.size(), &used), 9);
    EXPECT_EQ(used, frame.size());
    EXPECT_EQ(scanner.scan(stream.data() + used, stream.size() - used, &used), 9);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(bufferStart(scanner, frame.size()), frame);
    EXPECT_EQ(scanner.scan(stream.data(), 0, &used), 9);
    EXPECT_EQ(used, 0u);
}

}  // namespace
