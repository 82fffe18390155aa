// The seed of a run decides its sensors' errors: the same seed gives the same board and the
// same noise, another seed another board, and the errors have the size of real parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/app/EnvironmentErrors.h"
#include "sim/wiring/OrvikBoard.h"

namespace sim {
namespace {

// What the board's chips measure of a still, level World: the first few samples of each.
std::vector<double> measured(uint32_t seed) {
    OrvikBoard board(2);
    board.applySensorErrors(seed);
    std::vector<double> values;
    for (int i = 0; i < 3; ++i) {
        for (SensorErrors* e :
             {&board.sensors().mpu9250->accelErrors(), &board.sensors().mpu9250->gyroErrors(),
              &board.sensors().ak8963->fieldErrors(),
              &board.sensors().lsm9ds1AccelGyro->gyroErrors()}) {
            const Vec3 v = e->apply({});
            values.insert(values.end(), {v.x, v.y, v.z});
        }
    }
    return values;
}

TEST(SensorErrorSeedsTest, TheSeedDrawsTheBoardsBiasAndNoise) {
    const std::vector<double> first = measured(7);
    EXPECT_EQ(measured(7), first);
    EXPECT_NE(measured(8), first);
    // Without the call the chips measure the World exactly.
    OrvikBoard exact(2);
    const Vec3 v = exact.sensors().mpu9250->gyroErrors().apply({0.1, 0.2, 0.3});
    EXPECT_EQ(v.x, 0.1);
    EXPECT_EQ(v.z, 0.3);
    // Gyroscope zero-rate offsets of a few degrees a second at most, not zero.
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_LT(std::fabs(first[i]), 0.1) << i;
    }
    EXPECT_NE(first[3], 0.0);
}

// The airframe's hard iron at each magnetometer: drawn from the seed beside the parts' own
// errors, different at the two places, up to 15 µT per axis, and in every reading.
TEST(SensorErrorSeedsTest, EachMagnetometerCarriesTheHardIronOfItsPlace) {
    auto offsets = [](uint32_t seed) {
        OrvikBoard board(2);
        board.applySensorErrors(seed);
        const Vec3 a = board.sensors().ak8963->fieldErrors().hardIron();
        const Vec3 l = board.sensors().lsm9ds1Magnetometer->fieldErrors().hardIron();
        return std::vector<double>{a.x, a.y, a.z, l.x, l.y, l.z};
    };
    const std::vector<double> first = offsets(7);
    EXPECT_EQ(offsets(7), first);
    EXPECT_NE(offsets(8), first);
    EXPECT_NE(std::vector<double>(first.begin(), first.begin() + 3),
              std::vector<double>(first.begin() + 3, first.end()));
    double largest = 0.0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        for (double v : offsets(seed)) {
            EXPECT_LE(std::fabs(v), 15.0) << seed;
            largest = std::max(largest, std::fabs(v));
        }
    }
    EXPECT_GT(largest, 12.0);
    OrvikBoard exact(2);
    EXPECT_EQ(exact.sensors().ak8963->fieldErrors().hardIron().x, 0.0);
    SensorErrors alone;
    alone.setHardIron({1.0, -2.0, 3.0});
    const Vec3 read = alone.apply({20.0, 0.0, -44.0});
    EXPECT_EQ(read.x, 21.0);
    EXPECT_EQ(read.y, -2.0);
    EXPECT_EQ(read.z, -41.0);
}

TEST(SensorErrorSeedsTest, BarometerAndReceiverErrorsRepeatWithTheSeedAndStayPlausible) {
    auto fly = [](uint32_t seed) {
        EnvironmentErrors errors(seed);
        WorldState w;
        std::vector<double> trace;
        double worstPosition = 0.0;
        for (int step = 0; step < 60000; ++step) {  // a minute in 1 ms steps
            w = WorldState();
            w.gnss.latitudeDeg = 52.0;
            errors.apply(w, 0.001);
            const Vec3 p = errors.positionErrorM();
            worstPosition = std::max(worstPosition, std::hypot(p.x, p.y));
            if (step % 10000 == 0) {
                trace.insert(trace.end(),
                             {w.pressureMbar, w.gnss.latitudeDeg, w.gnss.horizontalAccuracyM});
            }
        }
        EXPECT_LT(worstPosition, 6.0);
        EXPECT_GT(w.gnss.horizontalAccuracyM, 1.0);
        EXPECT_LT(w.gnss.horizontalAccuracyM, 4.0);
        EXPECT_GT(w.gnss.verticalAccuracyM, w.gnss.horizontalAccuracyM);
        EXPECT_LT(std::fabs(errors.pressureOffsetMbar()), 5.0);
        return trace;
    };
    const std::vector<double> first = fly(1);
    EXPECT_EQ(fly(1), first);
    EXPECT_NE(fly(2), first);
}

}  // namespace
}  // namespace sim
