#include "flight/StatusLed.h"

#include <gtest/gtest.h>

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

}  // namespace
