/*
 * Checks the LED driver through the GPIO state, the PWM chip's outputs and the exact frames sent.
 * The LED lights on a low output, so a colour component that is on is written as 0 and one that is
 * off as 4095. Initialization has to succeed before colours are set.
 */
#include "drivers/board1/Led_Orvik.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/board/VirtualBoard.h"
#include "tests/drivers/board1/BoardIo1Fixture.h"
#include "tests/drivers/board1/BusWrites.h"

namespace {

class LedOrvikTest : public BoardIo1OnBoard {};

TEST_F(LedOrvikTest, InitializeEnablesOutputsAndWakesTheChip) {
    std::unique_ptr<Led> led = std::make_unique<Led_Orvik>();
    ASSERT_TRUE(led->initialize());
    EXPECT_TRUE(board.gpio().isOutput(27));
    // A low level on this pin is what enables the outputs.
    EXPECT_EQ(board.gpio().level(27), 0);
    EXPECT_FALSE(io.pwmChip->asleep());
    led->setColor(Blue);
    // Output 0 (blue) held low lights its element; 4095 of 4096 high darkens the others.
    EXPECT_TRUE(io.pwmChip->output(0).fullyOff);
    EXPECT_EQ(io.pwmChip->output(1).offCount, 4095);
    EXPECT_EQ(io.pwmChip->output(2).offCount, 4095);
    EXPECT_TRUE(io.pwmChip->violations().empty());
}

TEST_F(LedOrvikTest, InitializeWithoutDevMemFailsAndSendsNothing) {
    board.setFault("/dev/mem", sim::Fault::Absent, EACCES);
    Led_Orvik led;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(led.initialize());
    testing::internal::GetCapturedStderr();
    // The failure has to come before the chip is touched, so no half-configured chip is left
    // behind.
    EXPECT_TRUE(board.record().i2cTransfers(sim::kPwmChipAddress).empty());
}

TEST_F(LedOrvikTest, EachColourWritesRedGreenBlueOutputsInThatOrder) {
    Led_Orvik led;
    ASSERT_TRUE(led.initialize());
    struct Case {
        int color;
        std::vector<uint16_t> redGreenBlue;  // empty: nothing is written
    };
    const std::vector<Case> cases = {
        {Black, {4095, 4095, 4095}},
        {Red, {0, 4095, 4095}},
        {Green, {4095, 0, 4095}},
        {Blue, {4095, 4095, 0}},
        {Cyan, {4095, 0, 0}},
        {Magenta, {0, 4095, 0}},
        {Yellow, {0, 0, 4095}},
        {White, {0, 0, 0}},
        {8, {}},
        {9, {}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        // Drops the writes of initialize and of the previous colour.
        board.record().clear();
        led.setColor(static_cast<Colors>(c.color));
        auto sent = i2cWrites(board, sim::kPwmChipAddress);
        // Stops the test on a wrong count, since the loop below indexes redGreenBlue by the frames
        // sent.
        ASSERT_EQ(sent.size(), c.redGreenBlue.size());
        // Each output has four registers starting at 0x06, so output 2 begins at 0x06 + 4 * 2 =
        // 0x0E.
        const uint8_t registers[] = {0x0E, 0x0A, 0x06};  // outputs 2, 1, 0
        for (size_t i = 0; i < sent.size(); ++i) {
            uint16_t value = c.redGreenBlue[i];
            // 0 is sent as the fully-off flag, 0x10 in the last byte; 4095 is 0x0FFF, low byte
            // first.
            std::vector<uint8_t> expected =
                value == 0 ? std::vector<uint8_t>{registers[i], 0, 0, 0, 0x10}
                           : std::vector<uint8_t>{registers[i], 0, 0, 0xFF, 0x0F};
            EXPECT_EQ(sent[i], expected) << i;
        }
    }
}

}  // namespace
