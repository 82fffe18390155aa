/*
 * Checks the PPM signal that the source plays on GPIO 4 through the board's alert callback. A
 * listener collects edges with their ticks, and the intervals between falling edges are compared
 * with the channel values in the simulated world. One test runs in real time and ends by removing
 * the alert; the other steps a virtual clock across the 32-bit tick wrap.
 */
#include "sim/chips/PpmSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "sim/board/VirtualBoard.h"

namespace {

// Records the edges the source delivers (the alert thread writes, the test reads after).
struct Listener {
    // A plain callback has no object of its own, so the listener registered with the alert comes
    // back through self.
    static void onEdge(int gpio, int level, uint32_t tick, void* self) {
        auto* listener = static_cast<Listener*>(self);
        std::lock_guard<std::mutex> lock(listener->mutex);
        listener->edges.push_back({gpio, level, tick});
    }
    struct Edge {
        int gpio;
        int level;
        uint32_t tick;
    };
    // Returns a copy made under the lock, so a test can go through it while edges may still
    // arrive.
    std::vector<Edge> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return edges;
    }
    std::mutex mutex;
    std::vector<Edge> edges;
};

// Intervals between falling edges, from the first frame that was delivered whole.
std::vector<uint32_t> fallIntervals(const std::vector<Listener::Edge>& edges) {
    std::vector<uint32_t> out;
    bool first = true;
    uint32_t last = 0;
    for (const auto& e : edges) {
        if (e.level != 0) {
            continue;
        }
        if (!first) {
            // Unsigned subtraction stays right across the tick wrap: from 4294967290 to 10 gives
            // 16.
            out.push_back(e.tick - last);
        }
        first = false;
        last = e.tick;
    }
    return out;
}

class PpmSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board.install();
        board.gpioInitialise();
        board.world().update([](sim::WorldState& w) {
            // Eight channels are in use and add up to 11100 us, which leaves 22500 - 11100 = 11400
            // for the sync gap.
            w.rcChannelsUs = {1000, 1100, 1200, 1300, 1400, 1500, 1600, 2000, 0, 0, 0, 0, 0, 0};
        });
    }

    sim::VirtualBoard board;
    Listener listener;
};

TEST_F(PpmSourceTest, FramesInRealTimeStopWhenTheAlertIsRemoved) {
    board.gpioSetAlertFuncEx(4, Listener::onEdge, &listener);
    sim::PpmSource source(board.world(), board.pigpio(), board.gpio());
    source.start();
    ASSERT_TRUE(source.waitForFrames(3, std::chrono::seconds(10)));
    board.gpioSetAlertFuncEx(4, nullptr, nullptr);
    // This count is never reached; the wait is there to return once the source has stopped.
    source.waitForFrames(UINT64_MAX, std::chrono::seconds(10));
    EXPECT_FALSE(source.running());

    std::vector<Listener::Edge> edges = listener.taken();
    // Eight channels need nine pulses a frame, the last one opening the sync gap, and each pulse
    // has two edges: 18.
    ASSERT_GE(edges.size(), 18u * 3);
    for (const auto& e : edges) {
        EXPECT_EQ(e.gpio, 4);
    }
    // Pulses are held low for 300 us; falling edges give the channels, then the sync gap
    // that fills the frame to 22.5 ms.
    for (size_t i = 0; i + 1 < 18; i += 2) {
        EXPECT_EQ(edges[i].level, 0);
        EXPECT_EQ(edges[i + 1].level, 1);
        EXPECT_EQ(edges[i + 1].tick - edges[i].tick, sim::PpmSource::kPulseUs);
    }
    std::vector<uint32_t> intervals = fallIntervals(edges);
    const std::vector<uint32_t> frame = {1000, 1100, 1200, 1300, 1400, 1500, 1600, 2000, 11400};
    ASSERT_GE(intervals.size(), 2 * frame.size());
    for (size_t i = 0; i < 2 * frame.size(); ++i) {
        EXPECT_EQ(intervals[i], frame[i % frame.size()]) << i;
    }
}

TEST_F(PpmSourceTest, StepsWithTheVirtualClockAcrossTheTickWrap) {
    board.useVirtualClock();
    // Puts the tick 40000 us before 2^32, so it wraps during the second frame of 22500 us.
    board.setTickOffset(0u - 40000u - static_cast<uint32_t>(board.nowMicros()));
    board.gpioSetAlertFuncEx(4, Listener::onEdge, &listener);
    {
        sim::PpmSource source(board.world(), board.pigpio(), board.gpio());
        source.start();
        // The clock stands still: nothing beyond the frame's first edge goes out.
        EXPECT_FALSE(source.waitForFrames(1, std::chrono::milliseconds(50)));
        // Waiting for each frame before the next advance keeps the clock in step with the thread
        // that delivers the edges.
        for (int frame = 1; frame <= 4; ++frame) {
            board.advanceClock(sim::PpmSource::kFrameUs);
            ASSERT_TRUE(source.waitForFrames(frame, std::chrono::seconds(10)));
        }
    }
    // Destroyed: no more edges.
    size_t count = listener.taken().size();
    board.advanceClock(10 * sim::PpmSource::kFrameUs);
    EXPECT_EQ(listener.taken().size(), count);

    std::vector<uint32_t> intervals = fallIntervals(listener.taken());
    // Four frames were played, but three are enough here: 3 * 9 = 27 intervals.
    ASSERT_GE(intervals.size(), 27u);
    for (size_t i = 0; i < 27; ++i) {
        const uint32_t expected[] = {1000, 1100, 1200, 1300, 1400, 1500, 1600, 2000, 11400};
        EXPECT_EQ(intervals[i], expected[i % 9]) << i;
    }
    // The ticks passed 2^32 on the way.
    EXPECT_GT(listener.taken().front().tick, 0x80000000u);
    EXPECT_LT(listener.taken().back().tick, 0x80000000u);
}

}  // namespace
