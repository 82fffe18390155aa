// The control thread's law flown against the airframe: does it hold the aircraft? The law is
// written out here as the control thread computes it, fed with the true angles and rates at the
// control thread's pace, so the answer is about the law and the airframe, not the estimator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim/airframe/Airframe.h"

namespace sim {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

int sgn(int v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

struct Sticks {
    int ch[6];
};

// One control pass: outputs 0..6 from the pilot's channels and the flight state.
Airframe::Pulses controlPass(const Sticks& s, float roll, float pitch, float p, float q) {
    const double reference = static_cast<double>(s.ch[2] - 1090) * 0.5 / 1000.0;
    const int pitchCorrection = static_cast<int>((pitch - reference) * 200.0 + q * 30.0);
    const int rollCorrection = static_cast<int>(roll * 100.0 + p * -35.0);
    const int halfPlus = (rollCorrection / 2) * sgn(rollCorrection);
    const int halfMinus = -(rollCorrection / 2) * sgn(rollCorrection);
    Airframe::Pulses out{
        double(s.ch[1]), double(s.ch[3]), double(s.ch[0]), double(s.ch[5]), 0.0, 0.0,
        double(s.ch[2])};
    if (s.ch[4] > 1499) {
        out[0] = s.ch[1] + pitchCorrection;
        out[2] = s.ch[0] + rollCorrection + halfPlus;
        out[3] = s.ch[5] + rollCorrection + halfMinus;
    }
    return out;
}

struct Flown {
    double roll;
    double pitch;
    double pitchRate;
    double rollRate;
    // Seconds until the true roll came within 2 degrees of level for good; -1 if never.
    double rollSettledS;
    // The largest aileron deflection the outputs asked for, (left - right) / 2, radians.
    double largestAileronRad;
};

Flown fly(bool stabilised, double rollOffsetDeg, double pitchOffsetDeg, double seconds) {
    const AirframeParameters params;
    AirframeStart start;
    start.airborne = true;
    start.airspeedMs = params.trimAirspeedMs;
    start.heightMslM = 300.0;
    start.groundHeightMslM = 100.0;
    Airframe a(params, start);
    const Sticks sticks{{1500, 1500, static_cast<int>(Airframe::trimThrottleUs(params)), 1500,
                         stabilised ? 1900 : 1000, 1500}};
    a.offsetAttitude(rollOffsetDeg * kDeg, pitchOffsetDeg * kDeg);
    const int steps = static_cast<int>(seconds * 1000.0);
    double settled = -1.0;
    double largestAileron = 0.0;
    for (int i = 0; i < steps; ++i) {
        const AirframeTruth& t = a.truth();
        if (std::fabs(t.euler.roll) >= 2.0 * kDeg) {
            settled = -1.0;
        } else if (settled < 0.0) {
            settled = i * 0.001;
        }
        largestAileron =
            std::max(largestAileron, std::fabs(t.aileronLeftRad - t.aileronRightRad) / 2.0);
        if (i % 10 == 0) {  // about the control thread's period
            a.setOutputs(controlPass(
                sticks, static_cast<float>(t.euler.roll), static_cast<float>(t.euler.pitch),
                static_cast<float>(t.bodyRate.x), static_cast<float>(t.bodyRate.y)));
        }
        a.step(0.001);
    }
    const AirframeTruth& t = a.truth();
    return {t.euler.roll / kDeg, t.euler.pitch / kDeg, t.bodyRate.y, t.bodyRate.x, settled,
            largestAileron};
}

TEST(ControlLawTest, StabilisedModeLevelsTheWingsThatManualLeavesToTheAircraft) {
    // Even on the true angles the law is slow: 100 µs per radian of roll asks for under a
    // tenth of a degree of aileron per degree of bank, so a 20 degree bank takes about 3.7 s
    // to come within 2 degrees, where it stays (a correction below 1 µs truncates to 0, which
    // is 0.57 degrees). The trainer's own spiral stability, all manual flight has, levels it
    // far more slowly and moves no surface.
    for (double bank : {20.0, -20.0}) {
        SCOPED_TRACE(bank);
        const Flown stabilised = fly(true, bank, 0.0, 8.0);
        EXPECT_GT(stabilised.rollSettledS, 3.0);
        EXPECT_LT(stabilised.rollSettledS, 4.5);
        EXPECT_LT(std::fabs(stabilised.roll), 1.0);
        EXPECT_LT(std::fabs(stabilised.rollRate), 0.01);
        EXPECT_GT(stabilised.largestAileronRad, 0.01);
        EXPECT_LT(stabilised.largestAileronRad, 0.05);

        const Flown manual = fly(false, bank, 0.0, 4.5);
        EXPECT_GT(std::fabs(manual.roll), 8.0);
        EXPECT_GT(manual.roll * bank, 0.0);
        EXPECT_EQ(manual.largestAileronRad, 0.0);
    }
}

TEST(ControlLawTest, StabilisedModeSettlesAPitchDisturbanceWithoutOscillating) {
    // The proportional law leaves a standing offset from its throttle-made reference; what
    // matters is that the disturbed and the undisturbed flight end at the same attitude.
    const Flown undisturbed = fly(true, 0.0, 0.0, 20.0);
    for (double offset : {15.0, -15.0}) {
        SCOPED_TRACE(offset);
        const Flown disturbed = fly(true, 0.0, offset, 20.0);
        EXPECT_NEAR(disturbed.pitch, undisturbed.pitch, 0.5);
        EXPECT_LT(std::fabs(disturbed.pitchRate), 0.01);
    }
}

}  // namespace
}  // namespace sim
