#include "sim/airframe/Airframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "sim/airframe/StandardAtmosphere.h"

namespace sim {
namespace {

constexpr double kDt = 0.001;
constexpr double kDeg = 3.14159265358979323846 / 180.0;

Airframe::Pulses neutral(double throttleUs) {
    return {1500.0, 1500.0, 1500.0, 1500.0, 0.0, 0.0, throttleUs};
}

void run(Airframe& a, const Airframe::Pulses& pulses, double seconds) {
    a.setOutputs(pulses);
    const int steps = static_cast<int>(std::lround(seconds / kDt));
    for (int i = 0; i < steps; ++i) {
        a.step(kDt);
    }
}

Airframe::Start cruise() {
    Airframe::Start s;
    s.airborne = true;
    s.airspeedMs = AirframeParameters().trimAirspeedMs;
    s.heightMslM = 300.0;
    s.groundHeightMslM = 100.0;
    return s;
}

TEST(AirframeTest, StandsStillOnTheBenchAndFeelsGravityOnBodyZ) {
    Airframe::Start bench;
    bench.groundHeightMslM = 120.0;
    bench.headingDeg = 30.0;
    Airframe a(AirframeParameters(), bench);
    run(a, neutral(1090.0), 20.0);
    const AirframeTruth& t = a.truth();
    EXPECT_TRUE(t.onGround);
    EXPECT_NEAR(t.positionM.x, 0.0, 1e-9);
    EXPECT_NEAR(t.positionM.y, 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(t.heightMslM, 120.0);
    EXPECT_NEAR(t.euler.roll, 0.0, 1e-12);
    EXPECT_NEAR(t.euler.pitch, 0.0, 1e-12);
    EXPECT_NEAR(t.headingDeg, 30.0, 1e-9);
    EXPECT_NEAR(t.euler.yaw, -30.0 * kDeg, 1e-9);
    EXPECT_NEAR(norm(t.bodyRate), 0.0, 1e-12);
    EXPECT_NEAR(t.specificForce.x, 0.0, 1e-9);
    EXPECT_NEAR(t.specificForce.y, 0.0, 1e-9);
    EXPECT_NEAR(t.specificForce.z, 9.80665, 1e-9);

    WorldState w;
    a.writeTo(w);
    EXPECT_NEAR(w.specificForce.z, 9.80665, 1e-9);
    EXPECT_NEAR(w.pressureMbar, StandardAtmosphere::pressureMbar(120.0), 1e-9);
    EXPECT_EQ(w.gnss.fixType, 3);
    EXPECT_NEAR(w.gnss.latitudeDeg, bench.latitudeDeg, 1e-12);
    EXPECT_NEAR(w.gnss.heightMslM, 120.0, 1e-9);
    EXPECT_NEAR(w.gnss.heightEllipsoidM, 120.0 + Airframe::kGeoidSeparationM, 1e-9);
    EXPECT_GT(w.gnss.horizontalAccuracyM, 0.0);
    // Level, so the field's vertical part lies on body z, pointing down.
    EXPECT_NEAR(w.magneticField.z, -Airframe::kFieldDownUt, 1e-9);
    EXPECT_NEAR(std::hypot(w.magneticField.x, w.magneticField.y), Airframe::kFieldNorthUt, 1e-9);

    // A breeze with gusts, from ahead and from the side, moves nothing of a parked aircraft:
    // the program calibrates its gyroscope on this stillness.
    for (double from : {30.0, 120.0}) {
        Weather breeze;
        breeze.wind = {{0.0, 0.0, 5.0, from}};
        breeze.gusts = {{0.0, 1.0}};
        Airframe parked(AirframeParameters(), bench, breeze, 3);
        run(parked, neutral(1090.0), 10.0);
        EXPECT_NEAR(parked.truth().airspeedMs, 5.0, 3.0) << from;
        EXPECT_EQ(parked.truth().euler.pitch, 0.0) << from;
        EXPECT_EQ(norm(parked.truth().bodyRate), 0.0) << from;
        EXPECT_NEAR(parked.truth().positionM.x, 0.0, 1e-9) << from;
        EXPECT_NEAR(parked.truth().specificForce.z, 9.80665, 1e-9) << from;
    }
}

TEST(AirframeTest, TrimmedLevelFlightHoldsHeightAndSpeed) {
    const AirframeParameters p;
    Airframe a(p, cruise());
    double lowest = 1e9;
    double highest = -1e9;
    a.setOutputs(neutral(Airframe::trimThrottleUs(p)));
    for (int i = 0; i < 60000; ++i) {
        a.step(kDt);
        lowest = std::min(lowest, a.truth().heightMslM);
        highest = std::max(highest, a.truth().heightMslM);
    }
    EXPECT_GT(lowest, 295.0);
    EXPECT_LT(highest, 305.0);
    EXPECT_NEAR(a.truth().airspeedMs, p.trimAirspeedMs, 1.0);
    EXPECT_NEAR(a.truth().specificForce.z, 9.80665, 0.3);  // the wing carries 1 g
    EXPECT_NEAR(a.truth().euler.roll, 0.0, 1e-6);
    // It flew north: latitude grew, longitude stayed.
    EXPECT_GT(a.truth().latitudeDeg, cruise().latitudeDeg + 0.008);
    EXPECT_NEAR(a.truth().longitudeDeg, cruise().longitudeDeg, 1e-9);
}

// Each surface's first response, in the body rate its moment drives.
TEST(AirframeTest, EachSurfaceTurnsTheAircraftTheDerivedWay) {
    struct Case {
        int output;
        double deltaUs;
        int axis;  // 0 p, 1 q, 2 r
        int sign;
    };
    const Case cases[] = {
        {Airframe::kElevatorOutput, +200.0, 1, -1},  // trailing edge down: nose down
        {Airframe::kElevatorOutput, -200.0, 1, +1},
        {Airframe::kLeftAileronOutput, +200.0, 0, +1},  // left aileron up: right wing up
        {Airframe::kLeftAileronOutput, -200.0, 0, -1},
        {Airframe::kRightAileronOutput, +200.0, 0, +1},  // right aileron down: right wing up
        {Airframe::kRightAileronOutput, -200.0, 0, -1},
        {Airframe::kRudderOutput, +200.0, 2, -1},  // trailing edge right: nose right
        {Airframe::kRudderOutput, -200.0, 2, +1},
    };
    const AirframeParameters p;
    for (const Case& c : cases) {
        SCOPED_TRACE("output " + std::to_string(c.output) + " by " + std::to_string(c.deltaUs));
        Airframe a(p, cruise());
        Airframe::Pulses pulses = neutral(Airframe::trimThrottleUs(p));
        pulses[c.output] += c.deltaUs;
        run(a, pulses, 0.3);
        const Vec3 rate = a.truth().bodyRate;
        const double component[3] = {rate.x, rate.y, rate.z};
        EXPECT_GT(c.sign * component[c.axis], 0.05);
    }
    // Both aileron servos moved the same way roll the aircraft; moved apart they nearly cancel.
    Airframe together(p, cruise());
    Airframe apart(p, cruise());
    Airframe::Pulses same = neutral(Airframe::trimThrottleUs(p));
    Airframe::Pulses opposite = same;
    same[2] += 100.0;
    same[3] += 100.0;
    opposite[2] += 100.0;
    opposite[3] -= 100.0;
    run(together, same, 0.3);
    run(apart, opposite, 0.3);
    EXPECT_GT(together.truth().bodyRate.x, 0.1);
    EXPECT_LT(std::fabs(apart.truth().bodyRate.x), 0.01);
}

TEST(AirframeTest, RatesMoveTheProgramsAnglesAsItsGainsAssume) {
    // d(roll)/dt = -p and d(pitch)/dt = q at level attitude.
    Quaternion level;
    const Quaternion rolled = level.integrated({0.01, 0.0, 0.0}, 1.0);
    const Quaternion pitched = level.integrated({0.0, 0.01, 0.0}, 1.0);
    EXPECT_NEAR(rolled.toProgramEuler().roll, -0.01, 1e-9);
    EXPECT_NEAR(pitched.toProgramEuler().pitch, 0.01, 1e-9);
    // Positive roll lowers the right wing (+y), positive pitch raises the nose (-x).
    const Quaternion attitude = Quaternion::fromProgramEuler({0.2, 0.1, 0.0});
    EXPECT_LT(attitude.toEarth({0.0, 1.0, 0.0}).z, 0.0);
    EXPECT_GT(attitude.toEarth({-1.0, 0.0, 0.0}).z, 0.0);
    // The angles read back, and the up axis seen from the body is the one the estimator
    // predicts from the same quaternion.
    const EulerAngles back = attitude.toProgramEuler();
    EXPECT_NEAR(back.roll, 0.2, 1e-12);
    EXPECT_NEAR(back.pitch, 0.1, 1e-12);
    const Quaternion& q = attitude;
    const Vec3 up = attitude.toBody({0.0, 0.0, 1.0});
    EXPECT_NEAR(up.x, 2.0 * (q.x * q.z - q.w * q.y), 1e-12);
    EXPECT_NEAR(up.y, 2.0 * (q.w * q.x + q.y * q.z), 1e-12);
    EXPECT_NEAR(up.z, 2.0 * (q.w * q.w - 0.5 + q.z * q.z), 1e-12);
}

TEST(AirframeTest, TakesOffUnderPowerAndClimbs) {
    Airframe::Start field;
    field.groundHeightMslM = 50.0;
    Airframe a(AirframeParameters(), field);
    Airframe::Pulses pulses = neutral(1900.0);
    pulses[Airframe::kElevatorOutput] = 1450.0;  // a little up elevator
    run(a, pulses, 20.0);
    EXPECT_FALSE(a.truth().onGround);
    EXPECT_GT(a.truth().heightAboveGroundM, 20.0);
    EXPECT_GT(a.truth().airspeedMs, 9.0);
    EXPECT_GT(a.truth().climbRateMs, 0.5);
}

// Ground track against air track: the aircraft holds its airspeed and heading through the air,
// and the air carries it; the truth tells both apart.
TEST(AirframeTest, TheWindCarriesTheAircraftOverTheGround) {
    struct Case {
        double headingDeg;
        double windFromDeg;
        double northMs;  // over the ground, after 20 s
        double eastMs;
    };
    const AirframeParameters p;
    const double v = p.trimAirspeedMs;
    const Case cases[] = {
        {90.0, 270.0, 0.0, v + 5.0},  // tail wind from the west
        {90.0, 90.0, 0.0, v - 5.0},   // head wind
        {0.0, 270.0, v, 5.0},         // crosswind: the nose north, the track east of it
        {180.0, 0.0, -v - 5.0, 0.0},  // southbound with a wind from the north behind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("heading " + std::to_string(c.headingDeg) + ", wind from " +
                     std::to_string(c.windFromDeg));
        Airframe::Start start = cruise();
        start.headingDeg = c.headingDeg;
        Weather weather;
        weather.wind = {{0.0, 0.0, 5.0, c.windFromDeg}};
        Airframe a(p, start, weather);
        EXPECT_NEAR(a.truth().airspeedMs, v, 1e-9);  // the start's speed is through the air
        run(a, neutral(Airframe::trimThrottleUs(p)), 20.0);
        const AirframeTruth& t = a.truth();
        EXPECT_NEAR(-t.velocityMs.x, c.northMs, 0.5);
        EXPECT_NEAR(t.velocityMs.y, c.eastMs, 0.5);
        EXPECT_NEAR(t.airspeedMs, v, 0.5);
        EXPECT_NEAR(t.headingDeg, c.headingDeg, 1.0);
        EXPECT_NEAR(std::fabs(t.sideslipRad), 0.0, 0.01);
        EXPECT_NEAR(t.groundSpeedMs, std::hypot(c.northMs, c.eastMs), 0.5);
        double track = std::atan2(c.eastMs, c.northMs) / kDeg;
        track += track < 0.0 ? 360.0 : 0.0;
        EXPECT_NEAR(t.groundTrackDeg, track, 1.5);
        EXPECT_NEAR(t.airVelocityMs.y, -5.0 * std::sin(c.windFromDeg * kDeg), 1e-9);
        // The receiver sees the motion over the ground.
        WorldState w;
        a.writeTo(w);
        EXPECT_NEAR(w.gnss.velocityNorthMs, -t.velocityMs.x, 1e-12);
        EXPECT_NEAR(w.gnss.velocityEastMs, t.velocityMs.y, 1e-12);
    }
}

// A steady wind is felt by nothing on board; gusts shake the accelerometers and yaw the air
// past the nose, and the same seed shakes them the same way.
TEST(AirframeTest, GustsReachTheAccelerometersAndTheSeedRepeatsThem) {
    const AirframeParameters p;
    auto fly = [&](double windMs, double gustsMs, uint32_t seed) {
        Weather weather;
        weather.wind = {{0.0, 0.0, windMs, 250.0}};
        weather.gusts = {{0.0, gustsMs}};
        Airframe a(p, cruise(), weather, seed);
        a.setOutputs(neutral(Airframe::trimThrottleUs(p)));
        std::vector<double> forces;
        double worstSideslip = 0.0;
        for (int i = 0; i < 10000; ++i) {
            a.step(kDt);
            forces.push_back(a.truth().specificForce.z);
            worstSideslip = std::max(worstSideslip, std::fabs(a.truth().sideslipRad));
        }
        return std::make_pair(forces, worstSideslip);
    };
    auto spread = [](const std::vector<double>& values) {
        double mean = 0.0;
        for (double v : values) {
            mean += v / values.size();
        }
        double square = 0.0;
        for (double v : values) {
            square += (v - mean) * (v - mean) / values.size();
        }
        return std::sqrt(square);
    };
    const auto calm = fly(0.0, 0.0, 1);
    const auto steady = fly(6.0, 0.0, 1);
    const auto gusty = fly(6.0, 2.0, 1);
    // Calm or steady, the same settling from the trimmed start and nothing else.
    EXPECT_LT(spread(calm.first), 0.1);
    EXPECT_NEAR(spread(steady.first), spread(calm.first), 0.002);
    EXPECT_LT(steady.second, 1e-6);
    EXPECT_GT(spread(gusty.first), 3.0 * spread(calm.first));
    EXPECT_GT(gusty.second, 1.0 * kDeg);
    EXPECT_EQ(fly(6.0, 2.0, 1).first, gusty.first);
    EXPECT_NE(fly(6.0, 2.0, 2).first, gusty.first);
}

TEST(StandardAtmosphereTest, PressureAndTemperatureAtHeights) {
    struct Case {
        double height;
        double pressure;
        double temperature;
    };
    const Case cases[] = {{0.0, 1013.25, 15.0}, {1000.0, 898.75, 8.5}, {2000.0, 794.95, 2.0}};
    for (const Case& c : cases) {
        EXPECT_NEAR(StandardAtmosphere::pressureMbar(c.height), c.pressure, 0.05) << c.height;
        EXPECT_NEAR(StandardAtmosphere::temperatureC(c.height), c.temperature, 1e-9);
    }
    EXPECT_NEAR(StandardAtmosphere::densityKgM3(0.0), 1.225, 1e-9);
}

}  // namespace
}  // namespace sim
