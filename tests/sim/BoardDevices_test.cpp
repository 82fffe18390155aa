// Which devices a fault can name on a whole board of each generation: every device a scenario
// or the fault matrix uses where the board has it, and nothing the board lacks, so that a
// misspelt or foreign device is caught before a run instead of testing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/wiring/OrvikBoard.h"

namespace {

TEST(BoardDevicesTest, AFaultCanNameWhatTheBoardHasAndNothingElse) {
    struct Case {
        std::string device;
        bool onFirst;
        bool onSecond;
    };
    const std::vector<Case> cases = {
        {"/dev/spidev0.0", true, true},  // receiver
        {"/dev/spidev0.1", true, true},  // primary IMU
        {"/dev/spidev0.2", true, true},  // second IMU, magnetometer
        {"/dev/spidev0.3", true, true},  // second IMU, accelerometer and gyroscope
        {"i2c-1@0x77", true, true},      // barometer
        {"i2c-1@0x40", true, false},     // PWM controller of the first generation
        {"/dev/i2c-1", true, true},      // the whole bus
        {"/dev/mem", true, true},
        {"pigpio", true, true},
        {sim::VirtualBoard::kProductId, true, true},
        {"/sys/kernel/rcio/rcin/ch0", false, true},
        {"/sys/kernel/rcio/rcin/ch13", false, true},
        {"/sys/class/pwm/pwmchip0/export", false, true},
        {"/sys/class/pwm/pwmchip0/pwm13/duty_cycle", false, true},  // before it is exported
        {"/tmp/run/output/", true, true},                           // real files
        // What a board has not got.
        {"/dev/spidev0.l", false, false},
        {"/dev/spidev0.4", false, false},
        {"i2c-1@0x41", false, false},
        {"/sys/kernel/rcio/rcin/ch14", false, false},
        {"/sys/class/pwm/pwmchip0/pwm14/enable", false, false},
        {"i2c-1@0x4", false, false},  // no device name at all
        {"spidev0.1", false, false},
    };
    for (int generation : {1, 2}) {
        sim::OrvikBoard board(generation, false);
        const std::vector<std::string> names = board.deviceNames();
        for (const Case& c : cases) {
            const bool expected = generation == 1 ? c.onFirst : c.onSecond;
            EXPECT_EQ(board.hasDevice(c.device), expected)
                << c.device << " on generation " << generation;
            // The list names the board's own devices, real files aside.
            if (c.device.rfind("/tmp/", 0) != 0) {
                EXPECT_EQ(std::count(names.begin(), names.end(), c.device), expected ? 1 : 0)
                    << c.device << " on generation " << generation;
            }
        }
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    }
}

}  // namespace
