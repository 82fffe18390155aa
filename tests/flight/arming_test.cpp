// The motor after a start: held at its off width until the throttle has been seen closed.
#include "flight/loops/MotorArming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "drivers/board2/RCInput_Orvik2.h"
#include "flight/loops/ControlLoop.h"
#include "flight/loops/Stabilize.h"
#include "flight/state/FlightState.h"
#include "tests/flight/FlightFakes.h"
#include "tests/flight/FullBoard.h"

namespace {

using Change = MotorArming::Change;

struct Reading {
    int throttleUs;
    bool real;
};

// Readings in turn at the default limit of 1150 µs: what each one says, and whether the motor
// is armed after the last.
TEST(MotorArming, ArmsOnARealClosedReadingAndSpeaksOnlyAfterAnOpenOne) {
    struct Case {
        const char* what;
        std::vector<Reading> readings;
        std::vector<Change> said;
        bool armed;
    } cases[] = {
        {"closed at the limit", {{1150, true}}, {Change::None}, true},
        {"closed at the bottom", {{900, true}}, {Change::None}, true},
        {"just open", {{1151, true}}, {Change::HeldOff}, false},
        {"below any stick", {{899, true}}, {Change::HeldOff}, false},
        {"open, then closed",
         {{1500, true}, {1600, true}, {1100, true}},
         {Change::HeldOff, Change::None, Change::Armed},
         true},
        // A missing channel file reads 0, the failsafe stands in with motor off: neither is
        // the receiver's word, so neither arms nor counts as open.
        {"a missing channel file's 0",
         {{0, false}, {0, false}},
         {Change::None, Change::None},
         false},
        {"the failsafe's motor off", {{1090, false}}, {Change::None}, false},
        {"the failsafe, then the sticks open",
         {{1090, false}, {1700, true}},
         {Change::None, Change::HeldOff},
         false},
        {"armed stays armed",
         {{1090, true}, {1900, true}, {0, false}},
         {Change::None, Change::None, Change::None},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MotorArming arming(1150);
        std::vector<Change> said;
        for (const Reading& r : c.readings) {
            said.push_back(arming.judge(r.throttleUs, r.real));
        }
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(arming.armed(), c.armed);
    }
}

TEST(MotorArming, TheLimitComesFromTheSettings) {
    MotorArming low(1000);
    EXPECT_EQ(low.judge(1001, true), Change::HeldOff);
    EXPECT_EQ(low.judge(1000, true), Change::Armed);
    MotorArming high(1300);
    EXPECT_EQ(high.judge(1300, true), Change::None);
    EXPECT_TRUE(high.armed());
}

// The control pass on the second-generation board's channel files: what the motor gets, what
// the console says, and the control log unchanged (it shows the throttle as read).
class ArmingOnTheBoard : public testing::Test {
  protected:
    void SetUp() override {
        full.board.useVirtualClock();
        roll = pitch = p = q = 0.0f;
    }

    void build() {
        loop = std::make_unique<ControlLoop>(std::make_unique<RCInput_Orvik2>(), get_rcout(),
                                             project.file("output/Control_output_1.txt"), status);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        loop->start();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "MOTOR OFF\n");
    }
    // One pass with the throttle stick there; the motor's pulse, µs, and what the console
    // said.
    std::pair<long, std::string> passWith(int throttleUs) {
        full.board.world().update([&](sim::WorldState& w) { w.rcChannelsUs[2] = throttleUs; });
        testing::internal::CaptureStdout();
        loop->pass();
        return {std::lround(full.board.servoPulseUs(ControlLoop::kMotorOut)),
                testing::internal::GetCapturedStdout()};
    }
    std::string lastThrottleLogged() const {
        return flighttest::splitTabs(
                   flighttest::splitLines(project.read("output/Control_output_1.txt")).back())
            .at(1);
    }

    flighttest::FullBoard full{2};
    flighttest::TempProject project;
    StatusLed status;
    std::unique_ptr<ControlLoop> loop;
};

TEST_F(ArmingOnTheBoard, AThrottleOpenAtTheStartHoldsTheMotorOffUntilClosed) {
    build();
    EXPECT_EQ(passWith(1151), (std::pair<long, std::string>{1090,
                                                            "Throttle not closed: motor "
                                                            "held off\n"}));
    EXPECT_EQ(lastThrottleLogged(), "1151");
    EXPECT_EQ(passWith(1800), (std::pair<long, std::string>{1090, ""}));
    EXPECT_EQ(published.control.read().motorArmed, 0);
    EXPECT_EQ(passWith(1150), (std::pair<long, std::string>{1150, "Motor armed\n"}));
    EXPECT_EQ(published.control.read().motorArmed, 1);
    EXPECT_EQ(passWith(1800), (std::pair<long, std::string>{1800, ""}));
    EXPECT_EQ(lastThrottleLogged(), "1800");
}

TEST_F(ArmingOnTheBoard, AStartWithTheThrottleClosedSaysNothing) {
    build();
    EXPECT_EQ(passWith(1090), (std::pair<long, std::string>{1090, ""}));
    EXPECT_EQ(passWith(1700), (std::pair<long, std::string>{1700, ""}));
}

// The throttle's file missing: its 0 is no reading, the motor gets no pulse as before, and
// nothing is said about a throttle that was never read.
TEST_F(ArmingOnTheBoard, AMissingThrottleFileNeverArms) {
    full.board.setFault("/sys/kernel/rcio/rcin/ch2", sim::Fault::Absent);
    build();
    for (int pass = 0; pass < 3; ++pass) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(passWith(1100), (std::pair<long, std::string>{0, ""}));
        testing::internal::GetCapturedStderr();  // the driver's "pread" lines
    }
    EXPECT_EQ(published.control.read().motorArmed, 0);
}

}  // namespace
