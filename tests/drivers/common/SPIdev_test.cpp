/*
 * Checks the one-call SPI transfer: it opens the device, exchanges the bytes and closes it again,
 * returning the byte count or a negative value. SPIdev takes only a device path, so each test
 * installs its own virtual board to stand behind that path. The cases cover a working chip, a
 * device that cannot be opened and a request that fails after opening.
 */
#include "drivers/common/SPIdev.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "sim/board/VirtualBoard.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Answers every byte with its complement, so full duplex shows in the received bytes.
class ComplementChip : public sim::SpiDevice {
  public:
    void transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t) override {
        for (size_t i = 0; i < length; ++i) {
            // The operand of ~ is promoted to int, so the cast keeps just the low byte: 0x01 gives
            // 0xFE.
            rx[i] = static_cast<uint8_t>(~tx[i]);
        }
    }
};

TEST(SPIdevTest, FullDuplexTransferWithTheCallersParameters) {
    sim::VirtualBoard board;
    board.install();
    board.attachSpi("/dev/spidev0.1", std::make_shared<ComplementChip>());
    unsigned char tx[3] = {0x01, 0x80, 0xFF};
    unsigned char rx[3] = {};
    EXPECT_EQ(SPIdev::transfer("/dev/spidev0.1", tx, rx, 3, 1000000, 8, 0), 3);
    EXPECT_EQ(rx[0], 0xFE);
    EXPECT_EQ(rx[1], 0x7F);
    EXPECT_EQ(rx[2], 0x00);

    auto transfers = board.record().spiTransfers("/dev/spidev0.1");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].value, 1000000u);
    EXPECT_EQ(transfers[0].bits, 8u);
    // Opened and closed around the one transfer.
    EXPECT_EQ(board.record().count(sim::Access::Kind::Open), 1u);
    EXPECT_EQ(board.record().count(sim::Access::Kind::Close), 1u);
}

TEST(SPIdevTest, MissingDeviceReportsEveryCallAndLeavesBuffers) {
    sim::VirtualBoard board;
    board.install();
    unsigned char tx[2] = {0x75, 0x00};
    unsigned char rx[2] = {0, 0};
    CaptureStdout();
    // No chip is attached at this path. The second call must fail and report exactly like the
    // first, so the driver may not fall silent after one message.
    EXPECT_EQ(SPIdev::transfer("/dev/spidev0.3", tx, rx, 2, 1000000, 8, 0), -1);
    EXPECT_EQ(SPIdev::transfer("/dev/spidev0.3", tx, rx, 2, 1000000, 8, 0), -1);
    EXPECT_EQ(GetCapturedStdout(),
              "Error: Can not open SPI device\nError: Can not open SPI device\n");
    EXPECT_EQ(rx[0], 0);
    EXPECT_EQ(rx[1], 0);
    EXPECT_EQ(tx[0], 0x75);
}

TEST(SPIdevTest, FailedRequestIsReturnedWithoutMessage) {
    sim::VirtualBoard board;
    board.install();
    board.attachSpi("/dev/spidev0.2", std::make_shared<ComplementChip>());
    // Unlike a missing device, this one opens and only the request fails, so the caller learns of
    // it from the negative result alone.
    board.setFault("/dev/spidev0.2", sim::Fault::ReadError);
    unsigned char tx[1] = {0};
    unsigned char rx[1] = {0};
    CaptureStdout();
    EXPECT_LT(SPIdev::transfer("/dev/spidev0.2", tx, rx, 1, 1000000, 8, 0), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
}

}  // namespace
