#include "sim/chips/Pca9685Chip.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivers/board1/PCA9685Registers.h"

namespace {

using PCA9685Registers::reg;
using PCA9685Registers::Register;
using sim::Pca9685Chip;

class Pca9685ChipTest : public ::testing::Test {
  protected:
    void send(std::vector<uint8_t> frame) { chip.write(frame.data(), frame.size()); }
    std::vector<uint8_t> fetch(uint8_t reg, size_t n) {
        send({reg});
        std::vector<uint8_t> out(n);
        chip.read(out.data(), n);
        return out;
    }

    bool enabled = true;
    Pca9685Chip chip{[this] { return enabled; }};
};

TEST_F(Pca9685ChipTest, PrescaleAndExternalClockChangeOnlyWhileAsleep) {
    // Power-on: asleep, prescale 30, internal clock, every output fully off.
    EXPECT_TRUE(chip.asleep());
    EXPECT_EQ(chip.prescale(), 0x1E);
    EXPECT_TRUE(chip.output(0).fullyOff);

    send({reg(Register::PRE_SCALE), 1});
    EXPECT_EQ(fetch(reg(Register::PRE_SCALE), 1)[0], 3);  // the chip's minimum
    send({reg(Register::MODE1), 0x00});                   // wake on the internal oscillator
    send({reg(Register::PRE_SCALE), 119});
    EXPECT_EQ(chip.prescale(), 3);
    send({reg(Register::MODE1), 0x40});  // EXTCLK while running
    EXPECT_FALSE(chip.externalClock());
    EXPECT_EQ(chip.violations().size(), 2u);

    // Sleeping first, then EXTCLK with SLEEP: the switch is made, and it sticks.
    send({reg(Register::MODE1), 0x10});
    EXPECT_EQ(chip.reg(reg(Register::MODE1)) & 0x80, 0x80);  // RESTART: PWM was running
    send({reg(Register::MODE1), 0x50});
    send({reg(Register::PRE_SCALE), 119});
    send({reg(Register::MODE1), 0xA0});
    EXPECT_TRUE(chip.externalClock());
    EXPECT_FALSE(chip.asleep());
    EXPECT_EQ(chip.reg(reg(Register::MODE1)) & 0x80, 0);  // restarted
    EXPECT_EQ(chip.prescale(), 119);
    EXPECT_DOUBLE_EQ(chip.output(0).periodUs, 20000.0);  // (119 + 1) / 6000 s
    EXPECT_EQ(chip.violations().size(), 2u);
}

TEST_F(Pca9685ChipTest, BlockWritesWalkTheRegistersOnlyWithAutoIncrement) {
    send({reg(Register::MODE1), 0x00});
    send({0x12, 0x00, 0x00, 0x33, 0x01});  // without AI all four land in LED3_ON_L
    EXPECT_EQ(chip.reg(0x12), 0x01);
    EXPECT_EQ(chip.reg(0x14), 0x00);

    send({reg(Register::MODE1), 0x20});
    send({0x12, 0x00, 0x00, 0x33, 0x01});
    Pca9685Chip::Output out = chip.output(3);
    EXPECT_EQ(out.offCount, 307);
    EXPECT_TRUE(out.live);
    EXPECT_NEAR(out.pulseUs, 307 * out.periodUs / 4096, 1e-9);
    EXPECT_EQ(fetch(0x12, 4), (std::vector<uint8_t>{0x00, 0x00, 0x33, 0x01}));

    // An ON count later in the period than OFF wraps around the period's end.
    send({0x16, 0x00, 0x0F, 0x00, 0x01});  // on 3840, off 256
    EXPECT_NEAR(chip.output(4).pulseUs, 512 * chip.output(4).periodUs / 4096, 1e-9);

    // ALL_LED reaches every channel.
    send({reg(Register::ALL_LED_ON_L), 0x00, 0x10, 0x00, 0x00});
    for (unsigned channel = 0; channel < 16; ++channel) {
        EXPECT_TRUE(chip.output(channel).fullyOn) << channel;
        EXPECT_DOUBLE_EQ(chip.output(channel).pulseUs, chip.output(channel).periodUs);
    }
    send({reg(Register::ALL_LED_ON_L), 0x00, 0x10, 0x00, 0x10});  // full off wins over full on
    EXPECT_TRUE(chip.output(7).fullyOff);
    EXPECT_FALSE(chip.output(7).fullyOn);

    // Outputs are dead while the chip sleeps or its output-enable line is high.
    send({reg(Register::ALL_LED_ON_L), 0x00, 0x00, 0x00, 0x08});
    EXPECT_GT(chip.output(9).pulseUs, 0.0);
    enabled = false;
    EXPECT_EQ(chip.output(9).pulseUs, 0.0);
    enabled = true;
    send({reg(Register::MODE1), 0x30});
    EXPECT_EQ(chip.output(9).pulseUs, 0.0);
    EXPECT_TRUE(chip.violations().empty());
}

}  // namespace
