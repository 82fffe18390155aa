/*
 * Checks the three-colour LED driver on emulated GPIO lines, both directly and through the Led
 * interface. A line is lit by driving it low, so dark means three high levels. The tests compare
 * the final levels and also the register stores that led to them, since a colour must write its
 * three lines in a fixed order. Colours have an effect only after initialize has succeeded.
 */
#include "drivers/board2/RGBled.h"

#include <gtest/gtest.h>

#include <memory>

#include "drivers/board2/Led_Orvik2.h"
#include "sim/board/VirtualBoard.h"

namespace {

class RGBledTest : public ::testing::Test {
  protected:
    void SetUp() override { board.install(); }

    // Levels of GPIO 4 (red), 27 (green), 6 (blue).
    std::vector<int> lines() {
        return {board.gpio().level(4), board.gpio().level(27), board.gpio().level(6)};
    }
    // Pins each store went to: GPSET0 and GPCLR0 words with one bit.
    std::vector<std::pair<unsigned, uint32_t>> lineStores() {
        std::vector<std::pair<unsigned, uint32_t>> out;
        for (const sim::Access& a : board.record().of(sim::Access::Kind::RegisterStore)) {
            // Keeps just the stores that raise or lower a pin; those that set a pin's direction go
            // to other registers.
            if (a.value == sim::GpioBlock::kGPSET0 || a.value == sim::GpioBlock::kGPCLR0) {
                out.emplace_back(static_cast<unsigned>(a.value), a.data);
            }
        }
        return out;
    }

    sim::VirtualBoard board;
};

TEST_F(RGBledTest, InitializeLeavesThreeDarkOutputs) {
    std::unique_ptr<Led> led = std::make_unique<Led_Orvik2>();
    ASSERT_TRUE(led->initialize());
    for (unsigned pin : {4u, 27u, 6u}) {
        EXPECT_TRUE(board.gpio().isOutput(pin)) << pin;
    }
    EXPECT_EQ(lines(), (std::vector<int>{1, 1, 1}));
}

TEST_F(RGBledTest, EveryColourWritesAllThreeLinesRedGreenBlue) {
    Led_Orvik2 led;
    ASSERT_TRUE(led.initialize());
    struct Case {
        int color;
        std::vector<int> levels;
    };
    // Levels are in the order red, green, blue, with 0 for lit: yellow is red plus green, so {0,
    // 0, 1}.
    const std::vector<Case> cases = {
        {Black, {1, 1, 1}}, {Red, {0, 1, 1}},     {Green, {1, 0, 1}},  {Blue, {1, 1, 0}},
        {Cyan, {1, 0, 0}},  {Magenta, {0, 1, 0}}, {Yellow, {0, 0, 1}}, {White, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        board.record().clear();
        led.setColor(static_cast<Colors>(c.color));
        EXPECT_EQ(lines(), c.levels);
        auto stores = lineStores();
        // Three stores are expected even when a line already has the right level, as with red
        // after black, where two lines stay high.
        ASSERT_EQ(stores.size(), 3u);
        const uint32_t bits[] = {1u << 4, 1u << 27, 1u << 6};
        for (size_t i = 0; i < 3; ++i) {
            // A set or clear register acts on the bits that are 1 and leaves the other pins alone,
            // so a word holds the bit of one pin and nothing else.
            EXPECT_EQ(stores[i].second, bits[i]);
            EXPECT_EQ(stores[i].first,
                      c.levels[i] == 0 ? sim::GpioBlock::kGPCLR0 : sim::GpioBlock::kGPSET0);
        }
    }
    // Starts from a lit colour, so that an invalid value that turned the LED dark would be
    // noticed.
    led.setColor(Yellow);
    board.record().clear();
    for (int invalid : {8, -1}) {
        led.setColor(static_cast<Colors>(invalid));
    }
    EXPECT_TRUE(lineStores().empty());
    EXPECT_EQ(lines(), (std::vector<int>{0, 0, 1}));
}

TEST_F(RGBledTest, NothingHappensBeforeASuccessfulInitialize) {
    RGBled led;
    led.setColor(Red);
    EXPECT_EQ(board.record().count(sim::Access::Kind::RegisterStore), 0u);

    // The second line fails to set up: the third is not tried, and colours stay ignored.
    board.setFaultAfterOpens("/dev/mem", 1, sim::Fault::Absent, EACCES);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(led.initialize());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/dev/mem cannot be opened"),
              std::string::npos);
    EXPECT_EQ(board.record().count(sim::Access::Kind::Open), 2u);
    EXPECT_EQ(board.record().count(sim::Access::Kind::Mmap), 1u);
    led.setColor(Red);
    EXPECT_EQ(board.record().count(sim::Access::Kind::RegisterStore), 0u);
    // One line had been mapped before the failure, yet no pin was switched to output: mapping
    // alone changes nothing on the board.
    EXPECT_FALSE(board.gpio().isOutput(4));
}

}  // namespace
