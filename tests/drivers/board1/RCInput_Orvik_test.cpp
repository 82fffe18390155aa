#include "drivers/board1/RCInput_Orvik.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "sim/board/VirtualBoard.h"
#include "sim/wiring/BoardIoWiring.h"

namespace {

constexpr int kFalling = 0;

class RCInputOrvikTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board.install();
        board.useVirtualClock();
    }

    // Falling edges at the given intervals, starting from `tick`; returns the last tick.
    uint32_t edges(RCInput_Orvik& in, uint32_t tick, std::initializer_list<uint32_t> intervals) {
        for (uint32_t interval : intervals) {
            tick += interval;
            in.ppmOnEdge(4, kFalling, tick);
        }
        return tick;
    }
    std::vector<int> channels(RCInput_Orvik& in) {
        std::vector<int> out;
        for (int channel = 0; channel < 8; ++channel) {
            out.push_back(in.read(channel));
        }
        return out;
    }

    sim::VirtualBoard board;
};

TEST_F(RCInputOrvikTest, DecodesFramesAfterThePause) {
    RCInput_Orvik in;
    // Nothing received yet: 0, no pulse.
    EXPECT_EQ(channels(in), std::vector<int>(8, 0));
    uint32_t tick = edges(in, 100, {5000, 1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500});
    EXPECT_EQ(channels(in), std::vector<int>(8, 1500));

    // 4000 is the pause, 3999 a channel value.
    tick = edges(in, tick, {4000, 3999, 1100});
    EXPECT_EQ(in.read(0), 3999);
    EXPECT_EQ(in.read(1), 1100);
    EXPECT_EQ(in.read(2), 1500);

    // A ninth short interval changes nothing; the next pause starts over at channel 0.
    tick = edges(in, tick, {4500, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009});
    EXPECT_EQ(channels(in), (std::vector<int>{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}));
    edges(in, tick, {6000, 1200});
    EXPECT_EQ(in.read(0), 1200);
    EXPECT_EQ(in.read(1), 1002);
}

TEST_F(RCInputOrvikTest, RisingEdgesAndWatchdogsAreIgnoredAndTheTickWrapIsHarmless) {
    RCInput_Orvik in;
    uint32_t tick = edges(in, 0, {5000});
    // Were lastFallTick moved by these, the next interval would be 500 rather than 1500.
    in.ppmOnEdge(4, 1, tick + 1000);
    in.ppmOnEdge(4, 2, tick + 1000);
    in.ppmOnEdge(4, kFalling, tick + 1500);
    EXPECT_EQ(in.read(0), 1500);

    in.ppmOnEdge(4, kFalling, 0xFFFFFFFFu - 255u);  // 256 us before the wrap
    in.ppmOnEdge(4, kFalling, 1252);
    EXPECT_EQ(in.read(0), 1508);  // the long interval before it was a pause
}

// A frame is whole when all eight channels came after a pause; it is stamped with the tick of
// its last edge.
TEST_F(RCInputOrvikTest, RecordsTheLastWholeFrame) {
    RCInput_Orvik in;
    EXPECT_EQ(in.wholeFrames().count, 0u);
    // Eight channels before any pause: the decoder was not in step, the frame is no proof.
    uint32_t tick = edges(in, 0, {1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500});
    EXPECT_EQ(in.wholeFrames().count, 0u);
    tick = edges(in, tick, {9000, 1500, 1500, 1500, 1500, 1500, 1500, 1500});
    EXPECT_EQ(in.wholeFrames().count, 0u);
    tick = edges(in, tick, {1500});
    EXPECT_EQ(in.wholeFrames().count, 1u);
    EXPECT_EQ(in.wholeFrames().lastTick, tick);
    // A ninth interval, a short frame cut off by a pause, a rising edge: nothing whole.
    const uint32_t whole = tick;
    tick = edges(in, tick, {1500, 6000, 1500, 1500, 1500, 1500, 1500});
    in.ppmOnEdge(4, 1, tick + 300);
    EXPECT_EQ(in.wholeFrames().count, 1u);
    EXPECT_EQ(in.wholeFrames().lastTick, whole);
    // Across the tick counter's wrap.
    in.ppmOnEdge(4, kFalling, 0xFFFFFFFFu - 5000u);
    tick = edges(in, 0xFFFFFFFFu - 5000u, {1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500});
    EXPECT_EQ(in.wholeFrames().count, 2u);
    EXPECT_EQ(in.wholeFrames().lastTick, tick);
    EXPECT_LT(tick, 10000u);
}

TEST_F(RCInputOrvikTest, ChannelsOutOfRangeAreRefused) {
    RCInput_Orvik in;
    edges(in, 0, {5000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800});
    for (int channel : {8, -1, 1000}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(in.read(channel), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Channel number too large\n");
    }
    EXPECT_EQ(in.read(7), 1800);
}

TEST_F(RCInputOrvikTest, InitializeEnablesOutputsAndSetsUpSampling) {
    {
        RCInput_Orvik in;
        testing::internal::CaptureStderr();
        in.initialize();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(board.gpio().isOutput(27));
        EXPECT_EQ(board.gpio().level(27), 0);
        EXPECT_EQ(board.pigpioSampleMicros(), 1u);
        EXPECT_EQ(board.pigpioPeripheral(), 1u);
        EXPECT_TRUE(board.pigpioInitialised());
        EXPECT_EQ(board.pigpioMode(4), 0);
        EXPECT_TRUE(board.hasAlert(4));
        // The decoder's tick is the one taken at set-up.
        uint32_t start = board.gpioTick();
        EXPECT_TRUE(board.deliverAlert(4, kFalling, start + 1400));
        EXPECT_EQ(in.read(0), 1400);
    }
    // Destroyed: no alert can reach it any more.
    EXPECT_FALSE(board.hasAlert(4));

    // Without root: the message (no line end), and decoding is set up all the same.
    board.setFault("/dev/mem", sim::Fault::Absent, EACCES);
    board.gpio().store(sim::GpioBlock::kGPFSEL0 + 2, 0);
    RCInput_Orvik in;
    testing::internal::CaptureStderr();
    in.initialize();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string message = "Output Enable not set. Are you root?";
    ASSERT_GE(err.size(), message.size());
    EXPECT_EQ(err.substr(err.size() - message.size()), message);
    EXPECT_FALSE(board.gpio().isOutput(27));
    EXPECT_TRUE(board.hasAlert(4));
}

TEST_F(RCInputOrvikTest, NoAlertRemovedWhenNoneWasRegistered) {
    board.setPigpioStarts(false);
    {
        RCInput_Orvik in;
        in.initialize();
        EXPECT_FALSE(board.hasAlert(4));
    }
    // A later owner's alert survives the destruction of one that never registered.
    board.setPigpioStarts(true);
    RCInput_Orvik owner;
    owner.initialize();
    { RCInput_Orvik idle; }
    EXPECT_TRUE(board.hasAlert(4));
}

// The receiver's PPM frames on GPIO 4, through pigpio, across the tick counter's wrap.
TEST_F(RCInputOrvikTest, ReadsTheReceiversChannelsFromThePpmSource) {
    board.setTickOffset(0xFFFFFFFFu - 30000u - static_cast<uint32_t>(board.nowMicros()));
    board.world().update([](sim::WorldState& w) {
        w.rcChannelsUs = {1100, 1200, 1300, 1400, 1500, 1600, 1700,
                          1900, 1500, 1500, 1500, 1500, 1500, 1500};
    });
    sim::BoardIo1 io = sim::attachBoardIo1(board);
    auto in = std::make_unique<RCInput_Orvik>();
    in->initialize();
    // Step the virtual clock frame by frame until three whole frames have gone out.
    uint64_t goal = io.ppm->framesDelivered() + 3;
    for (int i = 0; i < 200 && io.ppm->framesDelivered() < goal; ++i) {
        board.advanceClock(sim::PpmSource::kFrameUs);
        io.ppm->waitForFrames(io.ppm->framesDelivered() + 1, std::chrono::milliseconds(200));
    }
    ASSERT_GE(io.ppm->framesDelivered(), goal);
    // Every frame the source sent is whole; the first may have found the decoder out of step.
    EXPECT_GE(in->wholeFrames().count + 1, io.ppm->framesDelivered());
    EXPECT_LT(board.gpioTick() - in->wholeFrames().lastTick, 2 * sim::PpmSource::kFrameUs);
    EXPECT_EQ(channels(*in), (std::vector<int>{1100, 1200, 1300, 1400, 1500, 1600, 1700, 1900}));
    EXPECT_LT(board.gpioTick(), 0x80000000u);  // the counter has wrapped meanwhile

    // The alert is removed with its owner; the source then stops.
    in.reset();
    board.advanceClock(sim::PpmSource::kFrameUs);
    io.ppm->waitForFrames(UINT64_MAX, std::chrono::seconds(5));
    EXPECT_FALSE(io.ppm->running());
}

}  // namespace
