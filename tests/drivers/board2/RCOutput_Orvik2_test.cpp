/*
 * Checks the PWM output driver that works through the kernel's sysfs PWM files, with an emulated
 * PWM chip behind them. A channel is exported by initialize, which makes its files appear; then
 * the period, enable and duty cycle files can be written. The tests compare the exact text
 * written, the returned result and the messages on stdout, and finally the pulse the emulated
 * kernel channel holds.
 */
#include "drivers/board2/RCOutput_Orvik2.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "drivers/board2/PWM.h"
#include "sim/board/VirtualBoard.h"
#include "sim/wiring/BoardIoWiring.h"

namespace {

const std::string kChip = "/sys/class/pwm/pwmchip0";

class RCOutputOrvik2Test : public ::testing::Test {
  protected:
    // The board is installed first, then the PWM files are attached to it; io gives the tests a
    // view of the emulated PWM chip.
    void SetUp() override {
        board.install();
        io = sim::attachBoardIo2(board);
    }

    // The texts written to one channel file, in order.
    std::vector<std::string> written(const std::string& file) {
        std::vector<std::string> out;
        // The path is given relative to the chip's folder, for example "/pwm0/period".
        for (const sim::Access& a : board.record().fileWrites(kChip + file)) {
            out.emplace_back(a.tx.begin(), a.tx.end());
        }
        return out;
    }

    sim::VirtualBoard board;
    sim::BoardIo2 io;
    std::unique_ptr<RCOutput> output = std::make_unique<RCOutput_Orvik2>();
};

TEST_F(RCOutputOrvik2Test, ExportAcceptsABusyChannelAndReportsOtherErrors) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(output->initialize(3));
    EXPECT_TRUE(output->initialize(3));  // exported already: -16, silently
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Both writes are recorded, including the second one that the chip refused as busy, so
    // initialize does not remember earlier exports itself.
    EXPECT_EQ(written("/export"), (std::vector<std::string>{"3", "3"}));
    EXPECT_TRUE(io.pwm->exported(3));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(output->initialize(20));  // no such channel: -19
    // Channel 4 exists, so the fault is the sole reason for its failure.
    board.setFault(kChip + "/export", sim::Fault::RefuseWrites, EACCES);
    EXPECT_FALSE(output->initialize(4));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't init channel 20\nCan't init channel 4\n");
}

TEST_F(RCOutputOrvik2Test, PeriodFromTheTruncatedFrequency) {
    ASSERT_TRUE(output->initialize(0));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float hertz;
        const char* text;  // null: refused, nothing written
    };
    // The frequency loses its fraction before the division: 50.9 counts as 50 Hz, and 1000000000 /
    // 50 is 20000000 ns. By the same rule 0.99 becomes 0, which has no period. 5e9 is more than a
    // 32-bit unsigned number can hold, and neither it nor NaN can be converted to one with a
    // defined result.
    for (const Case& c : {Case{50.0f, "20000000"}, Case{50.9f, "20000000"}, Case{333.0f, "3003003"},
                          Case{1.0f, "1000000000"}, Case{0.99f, nullptr}, Case{0.0f, nullptr},
                          Case{-50.0f, nullptr}, Case{nan, nullptr}, Case{5e9f, nullptr}}) {
        SCOPED_TRACE(c.hertz);
        board.record().clear();
        EXPECT_EQ(output->set_frequency(0, c.hertz), c.text != nullptr);
        std::vector<std::string> expected;
        if (c.text != nullptr) {
            expected.push_back(c.text);
        }
        EXPECT_EQ(written("/pwm0/period"), expected);
    }
    PWM pwm;
    // Asks the PWM class directly, so that its own refusal of zero is checked whatever the output
    // driver does before calling it.
    EXPECT_FALSE(pwm.set_period(0, 0));
}

TEST_F(RCOutputOrvik2Test, DutyCycleInNanosecondsOneShortWhereSinglePrecisionFallsBelow) {
    ASSERT_TRUE(output->initialize(1));
    // The period has to come first, as the kernel refuses a duty cycle longer than the period.
    ASSERT_TRUE(output->set_frequency(1, 50.0f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float us;
        const char* text;
    };
    // The nearest single-precision number to 1.234 ms is about 1.23399997, which gives 1233999.97
    // ns and is cut to 1233999. For 1.09 ms the nearest number lies slightly above, so 1090000
    // survives the cut. The last case, 3e6 us, would be far longer than the 20 ms period.
    for (const Case& c :
         {Case{1500.0f, "1500000"}, Case{1090.0f, "1090000"}, Case{1234.0f, "1233999"},
          Case{1900.0f, "1899999"}, Case{0.0f, "0"}, Case{-1.0f, nullptr}, Case{nan, nullptr},
          Case{std::numeric_limits<float>::infinity(), nullptr}, Case{3e6f, nullptr}}) {
        SCOPED_TRACE(c.us);
        board.record().clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(output->set_duty_cycle(1, c.us), c.text != nullptr);
        // Values out of range are refused silently; messages are printed when a file cannot be
        // written.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        std::vector<std::string> expected;
        if (c.text != nullptr) {
            expected.push_back(c.text);
        }
        EXPECT_EQ(written("/pwm1/duty_cycle"), expected);
    }
}

TEST_F(RCOutputOrvik2Test, RefusedFilesPrintTheirMessages) {
    testing::internal::CaptureStdout();
    // Not exported: the channel's files are not there.
    EXPECT_FALSE(output->enable(5));
    EXPECT_FALSE(output->set_frequency(5, 50.0f));
    EXPECT_FALSE(output->set_duty_cycle(5, 1500.0f));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't enable channel 5\nCan't set period to channel 5\n"
              "Can't set duty cycle to channel 5\n");
    // The files could not be opened, so no write was even attempted.
    EXPECT_EQ(board.record().count(sim::Access::Kind::FileWrite), 0u);
}

TEST_F(RCOutputOrvik2Test, PulseAppearsOnTheKernelsChannelAtFiftyHertz) {
    for (int channel : {0, 1, 2, 3, 6}) {
        ASSERT_TRUE(output->initialize(channel));
    }
    for (int channel : {0, 1, 2, 3, 6}) {
        ASSERT_TRUE(output->set_frequency(channel, 50.0f));
    }
    for (int channel : {0, 1, 2, 3, 6}) {
        ASSERT_TRUE(output->enable(channel));
    }
    ASSERT_TRUE(output->set_duty_cycle(6, 1500.0f));
    ASSERT_TRUE(output->set_duty_cycle(3, 1090.0f));
    EXPECT_TRUE(io.pwm->enabled(6));
    EXPECT_EQ(io.pwm->periodNs(6), 20000000u);
    // Channel numbers are the kernel's own here, with no shift: channel 6 drives pwm6.
    EXPECT_EQ(io.pwm->dutyNs(6), 1500000u);
    EXPECT_DOUBLE_EQ(io.pwm->pulseUs(6), 1500.0);
    EXPECT_DOUBLE_EQ(io.pwm->pulseUs(3), 1090.0);
    EXPECT_FALSE(io.pwm->exported(4));
}

}  // namespace
