#include "drivers/common/UBXScanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/chips/UbxFrame.h"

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

}  // namespace
