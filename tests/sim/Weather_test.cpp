// The air the aircraft flies in: the steady wind a scenario sets, and the turbulence on top.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/world/Turbulence.h"
#include "sim/world/Weather.h"

namespace sim {
namespace {

TEST(WeatherTest, WindBlowsFromItsDirectionAndRampsFromWhereItWas) {
    Weather weather;
    weather.wind = {{10.0, 0.0, 5.0, 270.0},    // from the west: the air moves east
                    {60.0, 20.0, 8.0, 0.0},     // veers to the north over 20 s
                    {100.0, 0.0, 0.0, 123.0}};  // and drops at once
    struct Case {
        double timeS;
        double northMs;
        double eastMs;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0},   // calm before the first statement
        {10.0, 0.0, 5.0},  // the step at its time
        {59.0, 0.0, 5.0},
        {70.0, -4.0, 2.5},  // half way along the ramp, as a straight line between the two
        {80.0, -8.0, 0.0},  // from the north: the air moves south
        {99.0, -8.0, 0.0},
        {100.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const Vec3 v = weather.steadyWindAt(c.timeS);
        // Earth frame x south, y east.
        EXPECT_NEAR(-v.x, c.northMs, 1e-9) << c.timeS;
        EXPECT_NEAR(v.y, c.eastMs, 1e-9) << c.timeS;
        EXPECT_EQ(v.z, 0.0);
    }
    const Vec3 fromEast = Weather::windVelocity(3.0, 90.0);
    EXPECT_NEAR(fromEast.y, -3.0, 1e-12);
    EXPECT_NEAR(fromEast.x, 0.0, 1e-12);

    weather.gusts = {{5.0, 1.5}, {50.0, 0.0}};
    EXPECT_EQ(weather.gustIntensityAt(4.0), 0.0);
    EXPECT_EQ(weather.gustIntensityAt(20.0), 1.5);
    EXPECT_EQ(weather.gustIntensityAt(50.0), 0.0);
}

// A long stretch of gusts at cruise: the RMS the intensity asks for on each axis, the
// vertical gusts losing their likeness over the length the height gives them, the horizontal
// ones over their longer one.
TEST(TurbulenceTest, GustsHaveTheIntensityAndTheCorrelationOfTheirHeight) {
    constexpr double kIntensity = 1.5;
    constexpr double kHeightM = 100.0;
    constexpr double kSpeedMs = 16.0;
    constexpr double kDt = 0.02;
    constexpr int kSteps = 400000;  // over two hours: many correlation times of each axis
    Turbulence turbulence(3);
    std::vector<Vec3> gusts(kSteps);
    Vec3 square;
    for (Vec3& g : gusts) {
        g = turbulence.step(kIntensity, kHeightM, kSpeedMs, kDt);
        square = {square.x + g.x * g.x, square.y + g.y * g.y, square.z + g.z * g.z};
    }
    EXPECT_NEAR(std::sqrt(square.x / kSteps), kIntensity, 0.15 * kIntensity);
    EXPECT_NEAR(std::sqrt(square.y / kSteps), kIntensity, 0.15 * kIntensity);
    EXPECT_NEAR(std::sqrt(square.z / kSteps), kIntensity, 0.05 * kIntensity);

    auto likeness = [&](double lagS, double Vec3::*axis) {
        const int lag = static_cast<int>(std::lround(lagS / kDt));
        double product = 0.0;
        double power = 0.0;
        for (int i = 0; i + lag < kSteps; ++i) {
            product += gusts[i].*axis * gusts[i + lag].*axis;
            power += gusts[i].*axis * gusts[i].*axis;
        }
        return product / power;
    };
    // One correlation time (length over speed) leaves 1/e of the likeness.
    const double verticalTime = Turbulence::verticalScaleM(kHeightM) / kSpeedMs;
    const double horizontalTime = Turbulence::horizontalScaleM(kHeightM) / kSpeedMs;
    EXPECT_NEAR(verticalTime, 100.0 / 16.0, 1e-9);
    EXPECT_GT(horizontalTime, 2.0 * verticalTime);
    EXPECT_NEAR(likeness(verticalTime, &Vec3::z), std::exp(-1.0), 0.05);
    EXPECT_NEAR(likeness(horizontalTime, &Vec3::x), std::exp(-1.0), 0.12);
    EXPECT_LT(likeness(2.0, &Vec3::z), likeness(2.0, &Vec3::x));
}

TEST(TurbulenceTest, TheSeedDecidesTheGustsAndNoIntensityIsCalm) {
    auto trace = [](uint32_t seed, double intensity) {
        Turbulence turbulence(seed);
        std::vector<double> values;
        for (int i = 0; i < 1000; ++i) {
            const Vec3 g = turbulence.step(intensity, 30.0, 16.0, 0.001);
            values.insert(values.end(), {g.x, g.y, g.z});
        }
        return values;
    };
    EXPECT_EQ(trace(5, 1.0), trace(5, 1.0));
    EXPECT_NE(trace(5, 1.0), trace(6, 1.0));
    for (double v : trace(5, 0.0)) {
        ASSERT_EQ(v, 0.0);
    }
}

}  // namespace
}  // namespace sim
