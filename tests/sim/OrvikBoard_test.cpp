/*
 * Runs the program's own drivers against a complete virtual board, once for each hardware
 * generation. The test parameter picks the board and the matching servo output driver, while the
 * sensor checks are shared.
 */
#include "sim/wiring/OrvikBoard.h"

#include <gtest/gtest.h>

#include <memory>

#include "drivers/board1/RCOutput_Orvik.h"
#include "drivers/board2/RCOutput_Orvik2.h"
#include "drivers/common/BoardUtil.h"
#include "drivers/common/LSM9DS1.h"
#include "drivers/common/MPU9250.h"
#include "drivers/common/MS5611.h"

namespace {

class OrvikBoardTest : public testing::TestWithParam<int> {};

// Everything the program expects of either generation answers, and a servo command shows up
// as a pulse on the board's outputs.
TEST_P(OrvikBoardTest, WholeBoardAnswers) {
    sim::OrvikBoard board(GetParam(), false);
    board.install();
    board.useVirtualClock();

    EXPECT_EQ(get_orvik_version() == 3, GetParam() == 2);
    MPU9250 mpu;
    LSM9DS1 lsm;
    EXPECT_TRUE(mpu.probe());
    EXPECT_TRUE(lsm.probe());
    MS5611 barometer(0x77);
    barometer.initialize();
    EXPECT_NEAR(barometer.getPressure(), 1013.25, 0.01);

    std::unique_ptr<RCOutput> output;
    if (GetParam() == 1) {
        output = std::make_unique<RCOutput_Orvik>();
    } else {
        output = std::make_unique<RCOutput_Orvik2>();
    }
    ASSERT_TRUE(output->initialize(0));
    // The frequency comes before enable because the second generation's PWM files refuse to enable
    // a channel whose period is 0.
    output->set_frequency(0, 50.0f);
    ASSERT_TRUE(output->enable(0));
    ASSERT_TRUE(output->set_duty_cycle(0, 1500.0f));
    // At 50 Hz one of 4096 steps lasts 20000 / 4096 = 4.9 us, hence the tolerance of 5.
    EXPECT_NEAR(board.servoPulseUs(0), 1500.0, 5.0);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, OrvikBoardTest, testing::Values(1, 2));

}  // namespace
