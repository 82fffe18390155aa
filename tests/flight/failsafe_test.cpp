// The control pass on the first-generation RC input when the pilot's signal goes: the real
// PPM decoder fed frames on the virtual board, the virtual clock moved to the moment of each
// pass, the commands caught at the output.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "drivers/board1/RCInput_Orvik.h"
#include "flight/loops/ControlLoop.h"
#include "flight/state/FlightState.h"
#include "sim/board/VirtualBoard.h"
#include "tests/flight/FlightFakes.h"

namespace {

using flighttest::FakeLed;
using flighttest::FakeRCOutput;
using flighttest::TempProject;

constexpr int kFalling = 0;
constexpr uint32_t kPauseUs = 50000;  // before the first frame
// The pilot's sticks in manual mode (channel 4 below 1500), channels 0 to 7; the throttle
// closed enough that the first whole frame arms the motor.
constexpr std::array<uint32_t, 8> kSticks = {1400, 1600, 1100, 1700, 1000, 1250, 1500, 1500};

class Failsafe : public testing::Test {
  protected:
    void SetUp() override {
        board.install();
        board.useVirtualClock();
        roll = pitch = p = q = 0.0f;
        status.light(led);
    }
    void TearDown() override { roll = pitch = p = q = 0.0f; }

    // The input set up as the control thread does it, and a loop on it; the first frame can
    // be made to end that many ticks before the counter wraps.
    void build(uint32_t ticksBeforeWrap = 0) {
        loop.reset();
        const auto firstFrameAt = static_cast<uint32_t>(board.nowMicros() + kPauseUs);
        board.setTickOffset(ticksBeforeWrap == 0 ? 0 : 0u - ticksBeforeWrap - firstFrameAt);
        auto in = std::make_unique<RCInput_Orvik>();
        auto out = std::make_unique<FakeRCOutput>();
        rcin = in.get();
        rcout = out.get();
        // A run's log is created fresh: each loop is a run of its own.
        logName = "output/Control_output_" + std::to_string(++runs) + ".txt";
        loop = std::make_unique<ControlLoop>(std::move(in), std::move(out), project.file(logName),
                                             status);
        testing::internal::CaptureStdout();
        loop->start();
        testing::internal::GetCapturedStdout();
        board.advanceClock(kPauseUs);
    }
    // A whole frame of the sticks whose last edge falls now; returns that tick.
    uint32_t frame(const std::array<uint32_t, 8>& sticks = kSticks) {
        uint32_t tick = board.gpioTick();
        uint32_t first = tick;
        for (uint32_t width : sticks) {
            first -= width;
        }
        rcin->ppmOnEdge(4, kFalling, first);
        for (uint32_t width : sticks) {
            first += width;
            rcin->ppmOnEdge(4, kFalling, first);
        }
        return tick;
    }
    // A pass that begins `sinceUs` after the tick; what outputs 6, 1, 0, 2 and 3 were sent.
    std::array<float, 5> passAt(uint32_t tick, uint32_t sinceUs) {
        uint32_t now = board.gpioTick();
        board.advanceClock(static_cast<uint32_t>(tick + sinceUs - now));
        loop->pass();
        return {rcout->last.at(6), rcout->last.at(1), rcout->last.at(0), rcout->last.at(2),
                rcout->last.at(3)};
    }
    std::vector<std::string> lastLogFields() const {
        auto lines = flighttest::splitLines(project.read(logName));
        return lines.empty() ? std::vector<std::string>{} : flighttest::splitTabs(lines.back());
    }

    sim::VirtualBoard board;
    TempProject project;
    FakeLed led;
    StatusLed status;
    RCInput_Orvik* rcin = nullptr;
    FakeRCOutput* rcout = nullptr;
    std::unique_ptr<ControlLoop> loop;
    int runs = 0;
    std::string logName;
};

// The sticks in manual mode, as sent to outputs 6, 1, 0, 2, 3.
const std::array<float, 5> kStickOutputs = {1100, 1700, 1600, 1400, 1250};
// Motor off, rudder centred, the law levelling from centred sticks: level attitude, so none.
const std::array<float, 5> kGlide = {1090, 1500, 1500, 1500, 1500};

TEST_F(Failsafe, HalfASecondWithoutAWholeFrameGivesTheGlide) {
    struct Case {
        const char* what;
        uint32_t ticksBeforeWrap;  // at the frame; 0: far from it
        uint32_t silenceUs;
        bool failsafe;
    } cases[] = {
        {"0.49 s", 0, 490000, false},
        {"just short", 0, 499999, false},
        {"0.5 s", 0, 500000, true},
        {"0.49 s across the wrap", 200000, 490000, false},
        {"0.5 s across the wrap", 200000, 500000, true},
        {"1 s across the wrap", 1, 1000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.ticksBeforeWrap);
        uint32_t tick = frame();
        EXPECT_EQ(passAt(tick, 1000), kStickOutputs);
        testing::internal::CaptureStdout();
        auto outputs = passAt(tick, c.silenceUs);
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(outputs, c.failsafe ? kGlide : kStickOutputs);
        EXPECT_EQ(console, c.failsafe ? "RC signal lost\n" : "");
        // The log's inputs are what the pass flew on: throttle, channel 3, channels 0, 5, 1,
        // the mode switch; then the commands for outputs 2, 3, 0.
        auto fields = lastLogFields();
        ASSERT_EQ(fields.size(), 12u);
        std::vector<std::string> inputs = {fields[1], fields[2], fields[5],
                                           fields[6], fields[7], fields[8]};
        EXPECT_EQ(inputs,
                  c.failsafe
                      ? (std::vector<std::string>{"1090", "1500", "1500", "1500", "1500", "1500"})
                      : (std::vector<std::string>{"1100", "1700", "1400", "1250", "1600", "1000"}));
    }
}

TEST_F(Failsafe, FirstPassBeforeAnyFrameIsLostAndTheFirstFrameRegains) {
    build();
    testing::internal::CaptureStdout();
    EXPECT_EQ(passAt(board.gpioTick(), 0), kGlide);
    EXPECT_EQ(led.colors, (std::vector<Colors>{Green, Red}));
    uint32_t tick = frame();
    EXPECT_EQ(passAt(tick, 9500), kStickOutputs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RC signal lost\nRC signal regained\n");
    EXPECT_EQ(led.colors, (std::vector<Colors>{Green, Red, Green}));
}

// The failsafe's motor off is no closed throttle: a pilot whose first frame brings the
// throttle open still has the motor held off, until a frame brings it closed.
TEST_F(Failsafe, TheFailsafesMotorOffDoesNotArmTheMotor) {
    build();
    testing::internal::CaptureStdout();
    EXPECT_EQ(passAt(board.gpioTick(), 0), kGlide);
    std::array<uint32_t, 8> open = kSticks;
    open[2] = 1300;
    uint32_t tick = frame(open);
    EXPECT_EQ(passAt(tick, 9500)[0], 1090);
    tick = frame();
    EXPECT_EQ(passAt(tick, 9500), kStickOutputs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "RC signal lost\nRC signal regained\nThrottle not closed: motor held off\nMotor "
              "armed\n");
}

// Lost once, for many passes and a long time, then back: one console line each way, the LED
// Red while lost, and only a frame that really came brings the sticks back, even when the
// tick counter has gone all the way round to the old frame's tick.
TEST_F(Failsafe, OneLineEachWayAndOnlyANewFrameEndsIt) {
    build();
    uint32_t tick = frame();
    testing::internal::CaptureStdout();
    passAt(tick, 10000);
    for (uint32_t since = 600000; since < 5000000; since += 100000) {
        ASSERT_EQ(passAt(tick, since), kGlide) << since;
    }
    EXPECT_EQ(passAt(tick, 10000), kGlide);  // 2^32 µs later, the same tick again
    // The sticks moved meanwhile; the next frame brings them.
    tick = frame();
    EXPECT_EQ(passAt(tick, 9500), kStickOutputs);
    for (int i = 0; i < 20; ++i) {
        passAt(tick, 9500 * static_cast<uint32_t>(i + 2));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RC signal lost\nRC signal regained\n");
    EXPECT_EQ(led.colors, (std::vector<Colors>{Green, Red, Green}));
}

// The glide is flown stabilised: a bank is corrected as the law corrects it, the throttle's
// pitch reference at motor off is level.
TEST_F(Failsafe, TheGlideLevelsABank) {
    build();
    roll = 0.1f;
    p = 0.1f;
    pitch = 0.1f;
    testing::internal::CaptureStdout();
    auto outputs = passAt(board.gpioTick(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(outputs, (std::array<float, 5>{1090, 1500, 1520, 1509, 1503}));
    auto fields = lastLogFields();
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[9], "1509");
    EXPECT_EQ(fields[10], "1503");
    EXPECT_EQ(fields[11], "1520");
}

// A second failure source: an output that failed before keeps the LED Red after the signal is
// back.
TEST_F(Failsafe, RegainedShowsTheColourFromBefore) {
    status.reportFailure();
    build();
    testing::internal::CaptureStdout();
    passAt(board.gpioTick(), 0);
    uint32_t tick = frame();
    passAt(tick, 9500);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(led.colors, (std::vector<Colors>{Green, Red, Red, Red}));
}

}  // namespace
