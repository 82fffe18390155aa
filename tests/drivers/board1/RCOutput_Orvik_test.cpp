/*
 * Checks the PWM output driver that reaches a PCA9685 over I2C and gates it with GPIO 27, run
 * against an emulated board. The tests prepare pins or faults, call the driver, then look at bus
 * writes, pin levels and the pulse the chip emulator works out. Driver channels lie three below
 * the chip's output numbers, so both numberings appear. Frequency is set before any duty cycle,
 * because the count sent depends on the period.
 */
#include "drivers/board1/RCOutput_Orvik.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/board/VirtualBoard.h"
#include "tests/drivers/board1/BoardIo1Fixture.h"
#include "tests/drivers/board1/BusWrites.h"

namespace {

class RCOutputOrvikTest : public BoardIo1OnBoard {
  protected:
    RCOutput_Orvik output;
};

TEST_F(RCOutputOrvikTest, InitializeDrivesOutputEnableLowOrFailsWithoutDevMem) {
    // Raises the line first, so that the low level seen below can only come from initialize.
    board.gpio().store(sim::GpioBlock::kGPSET0, 1u << 27);
    EXPECT_TRUE(output.initialize(0));
    EXPECT_TRUE(board.gpio().isOutput(27));
    EXPECT_EQ(board.gpio().level(27), 0);

    board.setFault("/dev/mem", sim::Fault::Absent, EACCES);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(output.initialize(0));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/dev/mem cannot be opened"),
              std::string::npos);
}

TEST_F(RCOutputOrvikTest, ChannelNDrivesChipOutputNPlusThree) {
    ASSERT_TRUE(output.initialize(0));
    ASSERT_TRUE(output.set_frequency(0, 50.0f));
    ASSERT_TRUE(output.enable(0));
    struct Case {
        int channel;
        float us;
        uint8_t reg;
        uint16_t count;  // of 4096 at 50 Hz
    };
    // Registers start at 0x06, four per output: channel 6 is output 9, so 0x06 + 4 * 9 = 0x2A.
    // Counts are rounded: 2000 us of 20000 us is 409.6 of 4096, hence 410.
    for (const Case& c :
         {Case{0, 1500.0f, 0x12, 307}, Case{6, 1090.0f, 0x2A, 223}, Case{12, 2000.0f, 0x42, 410}}) {
        SCOPED_TRACE(c.channel);
        board.record().clear();
        EXPECT_TRUE(output.set_duty_cycle(c.channel, c.us));
        auto sent = i2cWrites(board, sim::kPwmChipAddress);
        ASSERT_EQ(sent.size(), 1u);
        // The on count is 0, and the off count follows low byte first: 307 is 0x0133, sent as
        // 0x33, 0x01.
        EXPECT_EQ(sent[0], (std::vector<uint8_t>{c.reg, 0, 0, static_cast<uint8_t>(c.count & 0xFF),
                                                 static_cast<uint8_t>(c.count >> 8)}));
    }
    // Beyond channel 12 lie registers that are not outputs.
    board.record().clear();
    EXPECT_FALSE(output.set_duty_cycle(13, 1500.0f));
    EXPECT_FALSE(output.set_duty_cycle(-1, 1500.0f));
    // 253 + 3 is 256, which would wrap round to output 0 in eight bits.
    EXPECT_FALSE(output.set_duty_cycle(253, 1500.0f));
    EXPECT_TRUE(i2cWrites(board, sim::kPwmChipAddress).empty());
    EXPECT_TRUE(io.pwmChip->violations().empty());
}

TEST_F(RCOutputOrvikTest, PulseAppearsOnTheChipsOutputAtFiftyHertz) {
    // The control thread's order: every channel initialised, set to 50 Hz, enabled.
    for (int channel : {0, 1, 2, 3, 6}) {
        ASSERT_TRUE(output.initialize(channel));
    }
    for (int channel : {0, 1, 2, 3, 6}) {
        ASSERT_TRUE(output.set_frequency(channel, 50.0f));
    }
    for (int channel : {0, 1, 2, 3, 6}) {
        ASSERT_TRUE(output.enable(channel));
    }
    ASSERT_TRUE(output.set_duty_cycle(0, 1500.0f));
    ASSERT_TRUE(output.set_duty_cycle(3, 1090.0f));
    // One count lasts about 4.88 us, the finest the chip can resolve, so pulses are compared to
    // within that.
    const double step = 20000.0 / 4096;
    sim::Pca9685Chip::Output out = io.pwmChip->output(3);
    EXPECT_TRUE(out.live);
    EXPECT_DOUBLE_EQ(out.periodUs, 20000.0);
    EXPECT_NEAR(out.pulseUs, 1500.0, step);
    EXPECT_NEAR(io.pwmChip->output(6).pulseUs, 1090.0, step);
    EXPECT_EQ(io.pwmChip->output(4).pulseUs, 0.0);  // never set: fully off since power-on
    EXPECT_TRUE(io.pwmChip->violations().empty());

    // With the output-enable line high the chip's outputs are dead.
    board.gpio().store(sim::GpioBlock::kGPSET0, 1u << 27);
    EXPECT_FALSE(io.pwmChip->output(3).live);
    EXPECT_EQ(io.pwmChip->output(3).pulseUs, 0.0);
}

}  // namespace
