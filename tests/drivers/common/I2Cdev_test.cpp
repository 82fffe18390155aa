/*
 * Checks the I2Cdev register helpers against a simulated bus, comparing returned values with the
 * exact frames that reached an address. The fixture installs a virtual board with a register chip
 * at 0x40 and nothing at 0x41, so a test chooses an answering or a missing device by address
 * alone. Register contents are set and inspected directly on the shared chip object, past the bus,
 * while the board's record collects the traffic. That record grows with further calls, so the
 * point at which a test takes its frames matters.
 */
#include "drivers/common/I2Cdev.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/VirtualBoard.h"
#include "sim/chips/RegisterI2cChip.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr uint8_t kChip = 0x40;
constexpr uint8_t kNobody = 0x41;

class I2CdevTest : public testing::Test {
  protected:
    void SetUp() override {
        board.install();
        board.attachI2c(kChip, chip);
    }

    std::vector<sim::Access> framesTo(uint8_t address) {
        return board.record().i2cTransfers(address);
    }

    sim::VirtualBoard board;
    std::shared_ptr<sim::RegisterI2cChip> chip = std::make_shared<sim::RegisterI2cChip>();
};

TEST_F(I2CdevTest, WordsTravelHighByteFirstInBothDirections) {
    EXPECT_TRUE(I2Cdev::writeWord(kChip, 0x05, 0x1234));
    // Taken before the read below, which would add its own address write and read frames and break
    // the count of 1.
    auto frames = framesTo(kChip);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].tx, (std::vector<uint8_t>{0x05, 0x12, 0x34}));

    uint16_t word = 0;
    EXPECT_EQ(I2Cdev::readWord(kChip, 0x05, &word), 1);
    EXPECT_EQ(word, 0x1234);
}

TEST_F(I2CdevTest, RegisterReadIsAddressWriteThenSeparateRead) {
    chip->setReg(0x10, 0xAB);
    chip->setReg(0x11, 0xCD);
    uint8_t data[2] = {};
    EXPECT_EQ(I2Cdev::readBytes(kChip, 0x10, 2, data), 2);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0xCD);
    auto frames = framesTo(kChip);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, sim::Access::Kind::I2cWrite);
    EXPECT_EQ(frames[0].tx, std::vector<uint8_t>{0x10});
    EXPECT_EQ(frames[1].kind, sim::Access::Kind::I2cRead);
    EXPECT_EQ(frames[1].rx.size(), 2u);
}

TEST_F(I2CdevTest, ChipThatDoesNotAcknowledgeFailsEveryRead) {
    uint8_t byte = 0x5A;
    uint16_t word = 0x5A5A;
    CaptureStderr();
    EXPECT_EQ(I2Cdev::readByte(kNobody, 0x00, &byte), -1);
    // Failure looks different here: readByte gives -1 but readWords gives 0, so a check for a
    // negative result would miss it.
    EXPECT_EQ(I2Cdev::readWords(kNobody, 0x00, 1, &word), 0);
    std::string messages = GetCapturedStderr();
    EXPECT_EQ(messages.rfind("Failed to write reg: ", 0), 0u) << messages;
    EXPECT_EQ(byte, 0x5A) << "the output is untouched after a failure";
    EXPECT_EQ(word, 0x5A5A);
}

// Each call opens the device for itself, so two failing calls print the same message twice.
TEST_F(I2CdevTest, MissingBusReportsTheOpenFailure) {
    board.setFault(sim::VirtualBoard::kI2cBus, sim::Fault::Absent);
    uint8_t byte = 0;
    CaptureStderr();
    EXPECT_EQ(I2Cdev::readByte(kChip, 0x00, &byte), -1);
    EXPECT_FALSE(I2Cdev::writeByte(kChip, 0x00, 1));
    EXPECT_EQ(GetCapturedStderr(),
              "Failed to open device: No such file or directory\n"
              "Failed to open device: No such file or directory\n");
}

TEST_F(I2CdevTest, ReadsOfMoreThan127BytesReportFailure) {
    // The count is a signed 8-bit value, so 128 read bytes look like a failure.
    uint8_t data[128];
    CaptureStderr();
    EXPECT_LT(I2Cdev::readBytes(kChip, 0x00, 128, data), 0);
    GetCapturedStderr();
    // 127 is the largest count a signed 8-bit result can hold; 128 wraps to -128.
    EXPECT_EQ(I2Cdev::readBytes(kChip, 0x00, 127, data), 127);
}

TEST_F(I2CdevTest, BlockWriteLimitsAreCheckedBeforeTheBus) {
    uint8_t bytes[128] = {};
    uint16_t words[64] = {};
    CaptureStderr();
    EXPECT_FALSE(I2Cdev::writeBytes(kChip, 0x00, 128, bytes));
    EXPECT_FALSE(I2Cdev::writeWords(kChip, 0x00, 64, words));
    EXPECT_EQ(GetCapturedStderr(), "Byte write count (128) > 127\nWord write count (64) > 63\n");
    EXPECT_EQ(board.record().count(sim::Access::Kind::Open), 0u);

    EXPECT_TRUE(I2Cdev::writeBytes(kChip, 0x00, 127, bytes));
    EXPECT_TRUE(I2Cdev::writeWords(kChip, 0x00, 63, words));
    auto frames = framesTo(kChip);
    ASSERT_EQ(frames.size(), 2u);
    // The register byte precedes the data: 127 + 1 = 128 bytes, and 63 words * 2 + 1 = 127.
    EXPECT_EQ(frames[0].tx.size(), 128u);
    EXPECT_EQ(frames[1].tx.size(), 127u);
}

TEST_F(I2CdevTest, ZeroCountWriteSendsTheBareCommandByte) {
    EXPECT_TRUE(I2Cdev::writeBytes(kChip, 0x42, 0, nullptr));
    auto frames = framesTo(kChip);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].tx, std::vector<uint8_t>{0x42});
}

TEST_F(I2CdevTest, WriteToAChipThatDoesNotAcknowledgeFails) {
    CaptureStderr();
    EXPECT_FALSE(I2Cdev::writeByte(kNobody, 0x01, 0x02));
    EXPECT_EQ(GetCapturedStderr(), "Failed to write device(-1): Remote I/O error\n");
}

// A field is named by its highest bit and its length, so its lowest bit is bitStart - length + 1.
// With bitStart 4 and length 3 it spans bits 4 to 2: 0b10101111 reads as 0b011, and writing 2
// (0b010) clears bit 2, giving 0b10101011.
struct FieldCase {
    uint8_t before;
    uint8_t bitStart;
    uint8_t length;
    uint8_t value;
    uint8_t field;  // readBits of `before`
    uint8_t after;  // writeBits of `value` into `before`
};

TEST_F(I2CdevTest, BitFieldsCoverFirstBitDownToLength) {
    const FieldCase cases[] = {
        {0b01101001, 4, 3, 2, 0b010, 0b01101001}, {0b10101111, 4, 3, 2, 0b011, 0b10101011},
        {0xFF, 7, 8, 0x12, 0xFF, 0x12},           {0x00, 0, 1, 1, 0, 0x01},
        {0x00, 3, 2, 0xFF, 0, 0b00001100},  // value bits beyond the field are dropped
    };
    for (const FieldCase& c : cases) {
        chip->setReg(0x20, c.before);
        uint8_t field = 0xEE;
        EXPECT_EQ(I2Cdev::readBits(kChip, 0x20, c.bitStart, c.length, &field), 1);
        EXPECT_EQ(field, c.field) << int(c.bitStart) << "/" << int(c.length);
        EXPECT_TRUE(I2Cdev::writeBits(kChip, 0x20, c.bitStart, c.length, c.value));
        EXPECT_EQ(chip->reg(0x20), c.after) << int(c.bitStart) << "/" << int(c.length);
    }
}

TEST_F(I2CdevTest, SingleBitsReadAsMaskedValue) {
    uint8_t bit = 0;
    chip->setReg(0x30, 0x08);
    EXPECT_EQ(I2Cdev::readBit(kChip, 0x30, 3, &bit), 1);
    // The bit keeps its place in the byte: bit 3 reads as 0x08, not 1, so callers must test for
    // nonzero.
    EXPECT_EQ(bit, 0x08);
    chip->setReg(0x30, 0xF7);
    EXPECT_EQ(I2Cdev::readBit(kChip, 0x30, 3, &bit), 1);
    EXPECT_EQ(bit, 0);

    EXPECT_TRUE(I2Cdev::writeBit(kChip, 0x30, 3, 7));
    EXPECT_EQ(chip->reg(0x30), 0xFF);
    EXPECT_TRUE(I2Cdev::writeBit(kChip, 0x30, 0, 0));
    EXPECT_EQ(chip->reg(0x30), 0xFE);
}

TEST_F(I2CdevTest, WordFieldTouchesOnlyItsBits) {
    chip->setReg(0x40, 0xFF);
    chip->setReg(0x41, 0xFF);
    // The field is bits 12 to 10 of the word whose high byte sits at 0x40 and low byte at 0x41.
    // Writing 0b010 into 0xFFFF clears bits 12 and 10, giving 0xEBFF.
    EXPECT_TRUE(I2Cdev::writeBitsW(kChip, 0x40, 12, 3, 0b010));
    uint16_t word = 0;
    I2Cdev::readWord(kChip, 0x40, &word);
    EXPECT_EQ(word, 0b1110'1011'1111'1111);
    uint16_t field = 0;
    EXPECT_EQ(I2Cdev::readBitsW(kChip, 0x40, 12, 3, &field), 1);
    EXPECT_EQ(field, 0b010);
}

TEST_F(I2CdevTest, FailedReadInsideReadModifyWriteWritesNothing) {
    CaptureStderr();
    EXPECT_FALSE(I2Cdev::writeBit(kNobody, 0x00, 1, 1));
    EXPECT_FALSE(I2Cdev::writeBits(kNobody, 0x00, 4, 3, 2));
    EXPECT_FALSE(I2Cdev::writeBitW(kNobody, 0x00, 1, 1));
    EXPECT_FALSE(I2Cdev::writeBitsW(kNobody, 0x00, 12, 3, 2));
    GetCapturedStderr();
    // A register write would carry the register byte plus one or two data bytes, so a frame longer
    // than one byte would mean that a value was sent after the failed read.
    for (const sim::Access& frame : framesTo(kNobody)) {
        EXPECT_EQ(frame.tx.size(), 1u) << "only register-address bytes of the reads";
    }
}

}  // namespace
