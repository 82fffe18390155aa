/*
 * Checks the memory driver from both ends: the bytes recorded on the bus, and the contents of the
 * emulated chip. A write is one transfer of two address bytes and the data, while a read is an
 * address write followed by a separate read. The last test walks the block length across the
 * limits of the bus layer.
 */
#include "drivers/board1/FramChip.h"

#include <gtest/gtest.h>

#include <numeric>

#include "sim/board/VirtualBoard.h"
#include "sim/wiring/BoardIoWiring.h"
#include "tests/drivers/board1/BusWrites.h"

namespace {

class FramChipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board.install();
        io = sim::attachBoardIo1(board, false);
    }

    sim::VirtualBoard board;
    sim::BoardIo1 io;
    // Constructed before SetUp installs the board; the tests make their first transfer after that.
    FramChip fram{sim::kFramAddress};
};

TEST_F(FramChipTest, WritesSendTheAddressHighByteFirstThenTheData) {
    uint8_t data[] = {0xAA, 0xBB, 0xCC};
    EXPECT_TRUE(fram.writeBytes(0x1234, 3, data));
    EXPECT_TRUE(fram.writeByte(0x0005, 0x7F));
    auto sent = i2cWrites(board, sim::kFramAddress);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0x12, 0x34, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{0x00, 0x05, 0x7F}));
    EXPECT_EQ(io.fram->bytes(0x1234, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(io.fram->bytes(0x0005, 1), (std::vector<uint8_t>{0x7F}));
}

TEST_F(FramChipTest, ReadSetsTheCounterThenReadsWithoutRegisterByte) {
    io.fram->load(0x0100, {1, 2, 3, 4, 5});
    uint8_t buffer[4] = {};
    EXPECT_EQ(fram.readBytes(0x0100, 4, buffer), 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    auto transfers = board.record().i2cTransfers(sim::kFramAddress);
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].kind, sim::Access::Kind::I2cWrite);
    EXPECT_EQ(transfers[0].tx, (std::vector<uint8_t>{0x01, 0x00}));
    EXPECT_EQ(transfers[1].kind, sim::Access::Kind::I2cRead);
    EXPECT_EQ(transfers[1].rx.size(), 4u);
    uint8_t one = 0;
    // 0x0104 is the fifth byte loaded above, just past the block already read, so it must return
    // 5.
    EXPECT_EQ(fram.readByte(0x0104, &one), 1);
    EXPECT_EQ(one, 5);
}

TEST_F(FramChipTest, FailuresReport255OrFalse) {
    board.detachI2c(sim::kFramAddress);
    uint8_t one = 0;
    testing::internal::CaptureStderr();
    // 255 takes the place of the byte count when a read fails; writes report false instead.
    EXPECT_EQ(fram.readByte(0x0000, &one), 255);
    uint8_t many[200] = {};
    EXPECT_FALSE(fram.writeBytes(0x0000, 1, many));
    testing::internal::GetCapturedStderr();
}

TEST_F(FramChipTest, BlockLengthsAreBoundByTheBusLayer) {
    uint8_t data[255];
    std::iota(data, data + sizeof data, 0);
    struct Case {
        uint8_t length;
        bool written;
        bool message;
    };
    // The bus layer counts the data plus one of the two address bytes. 126 gives 127, which just
    // fits; 127 gives 128 and is refused with a message. 255 gives 256, more than a byte can hold,
    // and is refused without one.
    for (const Case& c : {Case{126, true, false}, Case{127, false, true}, Case{254, false, true},
                          Case{255, false, false}}) {
        SCOPED_TRACE(int(c.length));
        board.record().clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(fram.writeBytes(0x2000, c.length, data), c.written);
        std::string err = testing::internal::GetCapturedStderr();
        auto sent = i2cWrites(board, sim::kFramAddress);
        EXPECT_EQ(sent.size(), c.written ? 1u : 0u);
        if (c.written) {
            // Two address bytes and 126 data bytes.
            EXPECT_EQ(sent[0].size(), 128u);
            // data[i] equals i, so the last byte written, at offset 125, must be 125.
            EXPECT_EQ(io.fram->bytes(0x2000 + 125, 1)[0], 125);
        }
        std::string expected =
            c.message ? "Byte write count (" + std::to_string(c.length + 1) + ") > 127\n" : "";
        EXPECT_EQ(err, expected);
    }
    uint8_t back[128];
    // A read carries no address byte in its count, so 127 passes here where a write stops at 126.
    EXPECT_EQ(fram.readBytes(0x2000, 127, back), 127);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fram.readBytes(0x2000, 128, back), 255);
    testing::internal::GetCapturedStderr();
}

}  // namespace
