#include "flight/StatusLed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/flight/FlightFakes.h"

namespace {

using flighttest::FakeLed;

TEST(StatusLed, FailureShowsRedWhicheverComesFirst) {
    struct Case {
        bool failBefore, failAfter;
        std::vector<Colors> colors;
    } cases[] = {
        {false, false, {Green}},
        {true, false, {Green, Red}},
        {false, true, {Green, Red}},
    };
    for (const Case& c : cases) {
        FakeLed led;
        StatusLed status;
        if (c.failBefore) {
            status.reportFailure();
        }
        status.light(led);
        if (c.failAfter) {
            status.reportFailure();
        }
        EXPECT_EQ(led.colors, c.colors);
    }
}

TEST(StatusLed, UnlitLedIsNeverTouched) {
    FakeLed led;
    StatusLed status;
    status.reportFailure();
    EXPECT_TRUE(status.failed());
    EXPECT_TRUE(led.colors.empty());
    status.reset();
    EXPECT_FALSE(status.failed());
    status.light(led);
    EXPECT_EQ(led.colors, std::vector<Colors>{Green});
}

// The start-up lighting the LED and the control thread failing at the same moment: Red is
// always the colour that stays, and the two never drive the LED at the same time.
TEST(StatusLed, RaceOfLightingAndFailureEndsRed) {
    for (int round = 0; round < 300; ++round) {
        FakeLed led;
        StatusLed status;
        std::thread control([&] { status.reportFailure(); });
        status.light(led);
        control.join();
        ASSERT_FALSE(led.colors.empty());
        EXPECT_EQ(led.colors.front(), Green);
        EXPECT_EQ(led.colors.back(), Red);
        EXPECT_FALSE(led.overlapped.load());
    }
}

// The control thread shows a lost RC signal in Red and, once the signal is back, the colour
// from before; an LED the start-up has not lit yet is left alone and shows the loss once lit.
TEST(StatusLed, SignalLossShowsRedThenTheColourFromBefore) {
    struct Case {
        bool failed, lostBeforeLit;
        std::vector<bool> passes;  // lost in each pass
        std::vector<Colors> colors;
    } cases[] = {
        {false, false, {false, true, true, false, false}, {Green, Red, Green}},
        {true, false, {true, false}, {Green, Red, Red, Red}},
        {false, true, {true, false}, {Green, Red, Green}},
        {false, true, {false}, {Green}},
    };
    for (const Case& c : cases) {
        FakeLed led;
        StatusLed status;
        if (c.lostBeforeLit) {
            status.showSignalLost(true);
        }
        status.light(led);
        if (c.failed) {
            status.reportFailure();
        }
        for (bool lost : c.passes) {
            status.showSignalLost(lost);
        }
        EXPECT_EQ(led.colors, c.colors) << c.failed << c.lostBeforeLit;
    }
}

// The control thread losing the signal while the start-up lights the LED: the two never drive
// it at the same time, and the loss shows in the end.
TEST(StatusLed, RaceOfLightingAndSignalLossEndsRed) {
    for (int round = 0; round < 300; ++round) {
        FakeLed led;
        StatusLed status;
        std::atomic<bool> lit{false};
        std::thread control([&] {
            while (!lit.load()) {
                status.showSignalLost(true);
            }
            status.showSignalLost(true);
        });
        status.light(led);
        lit.store(true);
        control.join();
        EXPECT_EQ(led.colors, (std::vector<Colors>{Green, Red}));
        EXPECT_FALSE(led.overlapped.load());
    }
}

}  // namespace
