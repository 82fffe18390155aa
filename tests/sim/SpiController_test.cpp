// The one SPI controller that the board's chip selects share: a transfer takes its bus time,
// and one on another chip select waits behind it. Only lower bounds on time are checked: a
// loaded machine can make a transfer end later, never sooner.
#include "sim/board/SpiController.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "drivers/common/SPIdev.h"
#include "platform/Platform.h"
#include "sim/board/VirtualBoard.h"

namespace {

constexpr const char* kSlow = "/dev/spidev0.0";
constexpr const char* kFast = "/dev/spidev0.1";

uint64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Tells when a transfer reached it, so the test knows the bus is booked.
class SignallingChip : public sim::SpiDevice {
  public:
    void transfer(const uint8_t*, uint8_t* rx, size_t length, uint32_t) override {
        for (size_t i = 0; i < length; ++i) {
            rx[i] = 0x5A;
        }
        reached.store(true);
    }
    std::atomic<bool> reached{false};
};

class SharedController : public testing::Test {
  protected:
    void SetUp() override {
        board.attachSpi(kSlow, slow);
        board.attachSpi(kFast, fast);
        board.install();
    }

    // One transfer through the seam, as a driver makes it.
    static int transfer(const char* device, size_t length, uint32_t speedHz) {
        unsigned char tx[64] = {};
        unsigned char rx[64] = {};
        return SPIdev::transfer(device, tx, rx, static_cast<unsigned>(length), speedHz);
    }

    sim::VirtualBoard board;
    std::shared_ptr<SignallingChip> slow = std::make_shared<SignallingChip>();
    std::shared_ptr<SignallingChip> fast = std::make_shared<SignallingChip>();
};

TEST(SpiControllerTime, IsEightClocksAByte) {
    struct Case {
        size_t length;
        uint32_t speedHz;
        uint64_t nanoseconds;
    };
    for (const Case& c :
         {Case{1, 50000, 160'000}, Case{8, 50000, 1'280'000}, Case{15, 1'000'000, 120'000},
          Case{2, 1'000'000, 16'000}, Case{4, 0, 0}}) {
        EXPECT_EQ(sim::SpiController::busNanoseconds(c.length, c.speedHz), c.nanoseconds)
            << c.length << " bytes at " << c.speedHz << " Hz";
    }
}

TEST_F(SharedController, ATransferOnOneChipSelectDelaysTheOthers) {
    // 64 bytes at 50 kHz: 10.24 ms on the bus.
    const uint64_t slowBus = sim::SpiController::busNanoseconds(64, 50000);
    const uint64_t began = monotonicNs();
    std::thread receiverRead([] { EXPECT_EQ(transfer(kSlow, 64, 50000), 64); });
    while (!slow->reached.load()) {
        std::this_thread::yield();
    }
    // The slow transfer has booked the bus: this short one, on another chip select, can only
    // start after it.
    EXPECT_EQ(transfer(kFast, 2, 1'000'000), 2);
    const uint64_t ended = monotonicNs();
    receiverRead.join();
    EXPECT_GE(ended - began, slowBus + sim::SpiController::busNanoseconds(2, 1'000'000));

    const sim::SpiController::Contention seen = board.spiContention();
    EXPECT_EQ(seen.transfers, 2u);
    EXPECT_EQ(seen.delayed, 1u);
    EXPECT_GT(seen.waitedNs, 0u);
    EXPECT_LE(seen.longestWaitNs, slowBus);
}

TEST_F(SharedController, ATransferAloneTakesItsOwnBusTime) {
    const uint64_t began = monotonicNs();
    EXPECT_EQ(transfer(kSlow, 8, 50000), 8);
    EXPECT_GE(monotonicNs() - began, sim::SpiController::busNanoseconds(8, 50000));
    EXPECT_EQ(board.spiContention().delayed, 0u);
}

TEST_F(SharedController, FailedTransfersAndTheVirtualClockTakeNoBusTime) {
    board.setFault(kSlow, sim::Fault::ReadError);
    EXPECT_EQ(transfer(kSlow, 64, 50000), -1);
    board.setFault(kSlow, sim::Fault::None);
    board.useVirtualClock();
    EXPECT_EQ(transfer(kSlow, 64, 50000), 64);
    EXPECT_EQ(transfer(kFast, 2, 1'000'000), 2);
    EXPECT_EQ(board.spiContention().transfers, 0u);
}

}  // namespace
