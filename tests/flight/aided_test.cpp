#include "flight/estimator/AidedAHRS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "flight/estimator/AHRS.h"
#include "flight/estimator/MahonyStep.h"
#include "flight/state/FlightState.h"
#include "tests/flight/FlightFakes.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.80665;
constexpr double kStep = 1.0 / 130.0;
constexpr double kDeg = kPi / 180.0;
// Near the equator a float latitude resolves a centimetre, so the fixes carry only the six
// printed decimals' 0.1 m.
constexpr double kOriginLatitude = 1.0;
constexpr double kOriginLongitude = 2.0;
constexpr double kMetresPerDegree = 6371000.0 * kPi / 180.0;

// A motion in closed form: what the sensors read in body axes (x aft, y right wing, z up)
// and where the aircraft is, at time t.
struct Sample {
    double force[3];  // specific force, m/s²
    double rate[3];   // rad/s
    double north, east;
};

// A level coordinated turn at bank phi (right wing down positive) and speed v: the turn rate
// is g tan(phi) / v, the body rates are q = Omega sin(phi), r = -Omega cos(phi), and the
// accelerometer reads g / cos(phi) along body z only.
Sample coordinatedTurn(double t, double phi, double v) {
    const double omega = kG * std::tan(phi) / v;
    const double radius = v / omega;
    const double heading = omega * t;  // from north, turning right (east)
    Sample s{};
    s.force[2] = kG / std::cos(phi);
    s.rate[1] = omega * std::sin(phi);
    s.rate[2] = -omega * std::cos(phi);
    // Centre to the right of the start, which faces north: on the circle around (0, radius).
    s.north = radius * std::sin(heading);
    s.east = radius * (1.0 - std::cos(heading));
    return s;
}

// Wings level, nose on the horizon, speeding up along north at a from speed v0: the
// accelerometer reads a toward the nose (-x) and g up.
// Speeding up only between from and until.
Sample straightAcceleration(double t, double a, double v0, double from = 0.0, double until = 1e9) {
    Sample s{};
    s.force[2] = kG;
    s.north = v0 * t;
    const double speeding = std::min(t, until) - from;
    if (speeding > 0.0) {
        s.north += 0.5 * a * speeding * speeding + a * speeding * std::max(0.0, t - until);
        if (t < until) {
            s.force[0] = -a;
        }
    }
    return s;
}

class Flight {
  public:
    explicit Flight(const AidedTuning& tuning = AidedTuning()) : estimator(tuning) {}

    // Steps from the present time for `seconds`, a fix every 13th pass (10 a second) while
    // fixes are on; the first step of all integrates nothing, as in flight.
    template <typename Motion>
    void fly(double seconds, bool fixes, Motion motion) {
        const int steps = static_cast<int>(std::lround(seconds / kStep));
        for (int i = 0; i < steps; ++i) {
            const Sample s = motion(t);
            const float acc[3] = {float(s.force[0]), float(s.force[1]), float(s.force[2])};
            const float rates[3] = {float(s.rate[0]), float(s.rate[1]), float(s.rate[2])};
            estimator.update(acc, rates, first ? 0.0f : float(kStep));
            first = false;
            if (fixes && pass % 13 == 0) {
                const double north = s.north + (pass == jumpAt ? jumpMetres : 0.0);
                estimator.noteSatellite(
                    float(t), float(kOriginLatitude + north / kMetresPerDegree),
                    float(kOriginLongitude +
                          s.east / kMetresPerDegree / std::cos(kOriginLatitude * kDeg)));
            } else {
                estimator.noteSatellite(float(t), 0.0f, 0.0f);
            }
            ++pass;
            t += kStep;
        }
    }
    long passes() const { return pass; }
    double roll() const { return angles()[0]; }
    double pitch() const { return angles()[1]; }

    AidedAHRS estimator;
    double t = 0.0;
    // One fix, that of pass jumpAt, displaced north by jumpMetres.
    long jumpAt = -1;
    double jumpMetres = 0.0;

  private:
    std::array<double, 3> angles() const {
        float r, p, y;
        estimator.getEuler(&r, &p, &y);
        return {r, p, y};
    }
    long pass = 0;
    bool first = true;
};

AidedTuning described() {
    AidedTuning t;
    t.aid = false;
    return t;
}

// In a sustained coordinated turn the accelerometer's vertical is the aircraft's own z axis:
// the described filter nearly levels its estimate, the aided one holds the bank, having taken out
// (0, V Omega cos(phi), V Omega sin(phi)), the centripetal acceleration in body axes.
TEST(AidedAHRS, HoldsTheBankOfACoordinatedTurn) {
    struct Case {
        double bankDeg, speed;
    } cases[] = {{20.0, 16.0}, {-30.0, 16.0}, {30.0, 25.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bank " << c.bankDeg << "°, " << c.speed << " m/s");
        const double phi = c.bankDeg * kDeg;
        auto turn = [&](double t) { return coordinatedTurn(t, phi, c.speed); };
        Flight aided;
        Flight plain(described());
        aided.fly(40.0, true, turn);
        plain.fly(40.0, true, turn);
        EXPECT_TRUE(aided.estimator.aiding());
        EXPECT_NEAR(aided.roll(), phi, 0.5 * kDeg);
        EXPECT_NEAR(aided.pitch(), 0.0, 0.5 * kDeg);
        // Most of the way back to level.
        EXPECT_LT(std::fabs(plain.roll()), 0.3 * std::fabs(phi));
        const double omega = kG * std::tan(phi) / c.speed;
        float taken[3];
        aided.estimator.compensation(taken);
        const double centripetal = c.speed * omega;
        EXPECT_NEAR(taken[0], 0.0, 0.02 * std::fabs(centripetal));
        EXPECT_NEAR(taken[1], centripetal * std::cos(phi), 0.02 * std::fabs(centripetal));
        EXPECT_NEAR(taken[2], centripetal * std::sin(phi), 0.02 * std::fabs(centripetal));
        EXPECT_NEAR(aided.estimator.speed(), c.speed, 0.02 * c.speed);
    }
}

// A take-off run: the described filter reads the acceleration as a nose-up tilt of
// atan(a / g); the aided one takes a off along the nose and keeps the pitch level, its speed
// following v0 + a t. The acceleration starts once aiding has settled, as the take-off run
// starts after a wait on the ground.
TEST(AidedAHRS, KeepsThePitchOfAStraightAcceleration) {
    struct Case {
        double a, v0;
    } cases[] = {{3.0, 0.0}, {1.5, 10.0}, {-2.0, 25.0}};
    const double from = 5.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " m/s² from " << c.v0 << " m/s");
        auto run = [&](double t) { return straightAcceleration(t, c.a, c.v0, from); };
        Flight aided;
        Flight plain(described());
        aided.fly(from + 8.0, true, run);
        plain.fly(from + 8.0, true, run);
        EXPECT_TRUE(aided.estimator.aiding());
        EXPECT_NEAR(aided.pitch(), 0.0, 0.5 * kDeg);
        EXPECT_NEAR(aided.roll(), 0.0, 0.1 * kDeg);
        EXPECT_NEAR(plain.pitch(), std::atan(c.a / kG), 1.5 * kDeg);
        float taken[3];
        aided.estimator.compensation(taken);
        EXPECT_NEAR(taken[0], -c.a, 0.05 * std::fabs(c.a));
        EXPECT_NEAR(aided.estimator.speed(), c.v0 + c.a * (aided.t - from), 0.3);
    }
}

// The receiver falls silent for 20 s in a 30° turn. The aircraft's accelerometer reads a
// little along the nose that is no acceleration (a bias the speed filter has learnt): an
// estimate that forgot its state when fixes returned would take it for a pitch again.
// Through the outage the centripetal correction goes on with the held speed under a fading
// weight, and when fixes return the estimate takes them back without a jump or an overshoot.
TEST(AidedAHRS, HoldsTheBankThroughAnOutageAndTakesTheFixesBack) {
    const double phi = 30.0 * kDeg;
    const double speed = 18.0;
    const double biasAlongNose = 0.3;  // m/s², read toward the nose
    auto turn = [&](double t) {
        Sample s = coordinatedTurn(t, phi, speed);
        s.force[0] -= biasAlongNose;
        return s;
    };
    Flight f;
    f.fly(40.0, true, turn);
    ASSERT_TRUE(f.estimator.aiding());
    ASSERT_NEAR(f.roll(), phi, 0.5 * kDeg);
    ASSERT_NEAR(f.pitch(), 0.0, 1.0 * kDeg);
    const double learntSpeed = f.estimator.speed();
    const double pitchBefore = f.pitch();

    float earlyWeight = 0.0f;
    for (int second = 0; second < 20; ++second) {
        f.fly(1.0, false, turn);
        ASSERT_TRUE(f.estimator.aiding()) << second + 1 << " s into the outage";
        ASSERT_NEAR(f.roll(), phi, 5.0 * kDeg) << second + 1 << " s into the outage";
        if (second == 1) {
            EXPECT_TRUE(f.estimator.coasting());
            earlyWeight = f.estimator.correctionWeight();
        }
    }
    EXPECT_NEAR(f.estimator.speed(), learntSpeed, 0.2);
    EXPECT_LT(f.estimator.correctionWeight(), 0.5f * earlyWeight) << "the weight fades";

    double worstStep = 0.0;
    double worstRoll = 0.0;
    double worstPitch = 0.0;
    double previous = f.roll();
    for (int i = 0; i < 130 * 10; ++i) {
        f.fly(kStep, true, turn);
        worstStep = std::max(worstStep, std::fabs(f.roll() - previous));
        previous = f.roll();
        ASSERT_TRUE(f.estimator.aiding());
        ASSERT_NEAR(f.estimator.speed(), speed, 1.0) << "no cold start of the speed";
        if (i >= 130 * 3) {
            worstRoll = std::max(worstRoll, std::fabs(f.roll() - phi));
            worstPitch = std::max(worstPitch, std::fabs(f.pitch() - pitchBefore));
        }
    }
    EXPECT_FALSE(f.estimator.coasting());
    EXPECT_LT(worstStep, 0.05 * kDeg) << "no jump when fixes return";
    EXPECT_LT(worstRoll, 2.0 * kDeg);
    EXPECT_LT(worstPitch, 0.5 * kDeg) << "no swing of the pitch from the learnt bias";
}

// An outage longer than coasting ends in the described correction, bit for bit; fixes after
// it start aiding afresh and the bias the described correction left is learnt again.
TEST(AidedAHRS, AfterALongOutageFallsBackAndStartsAfresh) {
    const double a = 1.0;
    const double from = 5.0;
    const double until = 60.0;
    auto run = [&](double t) { return straightAcceleration(t, a, 5.0, from, until); };
    Flight f;
    f.fly(from + 4.0, true, run);
    ASSERT_TRUE(f.estimator.aiding());
    EXPECT_NEAR(f.pitch(), 0.0, 0.5 * kDeg);

    f.fly(0.9, false, run);
    EXPECT_FALSE(f.estimator.coasting()) << "a fix 0.9 s old is fresh";
    f.fly(28.0, false, run);
    EXPECT_TRUE(f.estimator.coasting());
    EXPECT_NEAR(f.pitch(), 0.0, 1.0 * kDeg) << "the acceleration is no pitch while coasting";
    f.fly(1.5, false, run);
    EXPECT_FALSE(f.estimator.aiding()) << "past 30 s of outage";
    float taken[3];
    f.estimator.compensation(taken);
    EXPECT_EQ(taken[0], 0.0f);

    // Past coasting: the described correction, step for step.
    for (int i = 0; i < 200; ++i) {
        float w = f.estimator.getW(), x = f.estimator.getX(), y = f.estimator.getY(),
              z = f.estimator.getZ();
        float integral[3] = {0.0f, 0.0f, 0.0f};
        const Sample s = run(f.t);
        mahonyStep({w, x, y, z}, integral, 0.0f, 2.0f, float(float(s.force[0]) / kG),
                   float(float(s.force[1]) / kG), float(float(s.force[2]) / kG), float(s.rate[0]),
                   float(s.rate[1]), float(s.rate[2]), float(kStep));
        f.fly(kStep, false, run);
        ASSERT_EQ(f.estimator.getW(), w);
        ASSERT_EQ(f.estimator.getX(), x);
        ASSERT_EQ(f.estimator.getY(), y);
        ASSERT_EQ(f.estimator.getZ(), z);
    }
    f.fly(6.0, false, run);
    EXPECT_NEAR(f.pitch(), std::atan(a / kG), 1.0 * kDeg);

    // A speed needs fixes over 0.6 s of the one-second window.
    f.fly(0.5, true, run);
    EXPECT_FALSE(f.estimator.aiding()) << "fixes over 0.4 s are no speed yet";
    f.fly(0.3, true, run);
    EXPECT_TRUE(f.estimator.aiding());
    // The bias the described correction left has to be learnt from the speed: slowly.
    const double left = f.pitch();
    f.fly(10.0, true, run);
    EXPECT_LT(std::fabs(f.pitch()), 0.5 * std::fabs(left));
    f.fly(30.0, true, run);
    EXPECT_NEAR(f.pitch(), 0.0, 0.5 * kDeg);
    EXPECT_NEAR(f.estimator.speed(), 5.0 + a * (until - from), 0.3);
}

// A fix 300 m off the track (a corrupt one) is no speed: it is left out, and aiding goes on
// with the speed of the others.
TEST(AidedAHRS, APositionThatJumpsIsNoSpeed) {
    auto cruise = [](double t) { return straightAcceleration(t, 0.0, 16.0); };
    Flight f;
    f.fly(5.0, true, cruise);
    ASSERT_TRUE(f.estimator.aiding());
    f.jumpAt = f.passes() + 13 * 3 - f.passes() % 13;
    f.jumpMetres = 300.0;
    for (int i = 0; i < 130 * 3; ++i) {
        f.fly(kStep, true, cruise);
        ASSERT_TRUE(f.estimator.aiding());
        ASSERT_NEAR(f.estimator.speed(), 16.0, 0.5);
    }
    EXPECT_NEAR(f.estimator.speed(), 16.0, 0.3);
    EXPECT_NEAR(f.pitch(), 0.0, 0.5 * kDeg);
    EXPECT_NEAR(f.roll(), 0.0, 0.5 * kDeg);
}

// Straight flight at a steady speed with the nose 5° up, from an estimate that starts level
// (an airborne start): the accelerometer's reading along the nose is the tilt, but the speed
// filter takes it for an acceleration until its bias has learnt it, and the along-nose
// correction only takes a share of that bias. The drift correction compares the
// accelerometer summed in earth axes with the change of the fixes' velocity and finds the
// tilt directly.
TEST(AidedAHRS, TheFixesVelocityCorrectsThePitchOfStraightFlight) {
    const double theta = 5.0 * kDeg;
    const double speed = 18.0;
    auto climb = [&](double t) {
        Sample s{};
        s.force[0] = -kG * std::sin(theta);
        s.force[2] = kG * std::cos(theta);
        s.north = speed * std::cos(theta) * t;
        return s;
    };
    struct Case {
        const char* name;
        float driftGain;
        double after7s;  // the pitch error allowed after 7 s, degrees; negative: at least
    } cases[] = {{"drift correction", AidedTuning().driftGain, 0.5}, {"without it", 0.0f, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AidedTuning tuning;
        tuning.driftGain = c.driftGain;
        Flight f(tuning);
        // The described correction has levelled only half the error when aiding takes over.
        f.fly(7.0, true, climb);
        ASSERT_TRUE(f.estimator.aiding());
        const double error = std::fabs(f.pitch() - theta) / kDeg;
        if (c.after7s > 0.0) {
            EXPECT_LT(error, c.after7s);
        } else {
            EXPECT_GT(error, -c.after7s);
        }
    }
}

// Without a receiver the aided estimator is the described filter, bit for bit: fed what the
// described one publishes, it ends on the very same quaternion. The two scale acceleration to
// g each in its own way (a quotient here, a product with the reciprocal there), so this holds
// them to each other in flight and over magnitudes from 1e-30 to 1e17 of either sign.
TEST(AidedAHRS, WithoutFixesIsTheDescribedFilter) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> tilt(-0.4f, 0.4f);
    std::uniform_real_distribution<float> spin(-2.0f, 2.0f);
    std::uniform_real_distribution<float> decade(-30.0f, 17.0f);
    std::bernoulli_distribution negative(0.5);
    auto anyMagnitude = [&] {
        const float magnitude = std::pow(10.0f, decade(random));
        return negative(random) ? -magnitude : magnitude;
    };
    flighttest::FakeSensor::Reading reading;
    auto sensor = std::make_unique<flighttest::FakeSensor>(reading);
    flighttest::FakeSensor* primary = sensor.get();
    AHRS ahrs(std::move(sensor), std::make_unique<flighttest::FakeSensor>());
    AidedAHRS aided;
    for (int i = 0; i < 8000; ++i) {
        primary->next = {tilt(random) * 9.8f,
                         tilt(random) * 9.8f,
                         9.8f + tilt(random),
                         spin(random),
                         spin(random),
                         spin(random),
                         20,
                         0,
                         -40};
        if (i >= 5000) {
            primary->next.ax = anyMagnitude();
            primary->next.ay = anyMagnitude();
            primary->next.az = anyMagnitude();
        }
        if (i % 977 == 0) {
            primary->next.ax = primary->next.ay = primary->next.az = 0.0f;
        }
        const float dt = i == 0 ? 0.0f : 0.0077f + 0.0001f * (i % 5);
        ahrs.updateIMU(dt);
        const float acc[3] = {accx, accy, accz};
        const float rates[3] = {p, q, r};
        aided.update(acc, rates, dt);
        aided.noteSatellite(float(i), 0.0f, 0.0f);
        ASSERT_EQ(aided.getW(), ahrs.getW()) << "step " << i;
        ASSERT_EQ(aided.getX(), ahrs.getX()) << "step " << i;
        ASSERT_EQ(aided.getY(), ahrs.getY()) << "step " << i;
        ASSERT_EQ(aided.getZ(), ahrs.getZ()) << "step " << i;
    }
    EXPECT_FALSE(aided.aiding());
}

// The correction weighs less while the specific force is far from 1 g: a pull of 2 g with a
// wrong gravity direction moves the estimate less than the same wrong direction at 1 g.
TEST(AidedAHRS, LeansOnTheGyroscopesAwayFromOneG) {
    auto pull = [](double g) {
        return [g](double t) {
            Sample s = straightAcceleration(t, 0.0, 16.0);
            s.force[1] = 0.3 * kG * g;
            s.force[2] = kG * g;
            return s;
        };
    };
    struct Case {
        double g;
        bool moves;
    } cases[] = {{1.0, true}, {1.15, true}, {1.6, false}, {0.4, false}};
    // The fast correction alone: the drift correction compares a second's sums, which no
    // reading of a single pass moves.
    AidedTuning fastAlone;
    fastAlone.driftGain = 0.0f;
    fastAlone.aidedProportionalGain = 2.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.g << " g");
        // A level start: the sideways reading is new from here on.
        Flight fresh(fastAlone);
        fresh.fly(2.0, true, [](double t) { return straightAcceleration(t, 0.0, 16.0); });
        const double before = fresh.roll();
        fresh.fly(1.0, true, pull(c.g));
        if (c.moves) {
            EXPECT_GT(std::fabs(fresh.roll() - before), 5.0 * kDeg);
        } else {
            EXPECT_EQ(fresh.roll(), before);
        }
    }
}

}  // namespace
