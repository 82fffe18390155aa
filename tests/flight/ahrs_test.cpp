#include "flight/estimator/AHRS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>

#include "flight/state/FlightState.h"
#include "sim/board/VirtualBoard.h"
#include "tests/flight/FlightFakes.h"

class AHRSTestAccess {
  public:
    static float* integralFeedback(AHRS& ahrs) { return ahrs.integralFeedback; }
    static void setIntegralGain(AHRS& ahrs, float gain) { ahrs.integralGain = gain; }
};

namespace {

using flighttest::FakeSensor;

constexpr float kG = 9.80665f;
constexpr double kRateScale = 1.0026769884039612;

struct Estimator {
    explicit Estimator(FakeSensor::Reading primaryReading = {},
                       FakeSensor::Reading secondReading = {}) {
        auto one = std::make_unique<FakeSensor>(primaryReading);
        auto two = std::make_unique<FakeSensor>(secondReading);
        primary = one.get();
        second = two.get();
        ahrs = std::make_unique<AHRS>(std::move(one), std::move(two));
    }
    float length() const {
        return std::sqrt(ahrs->getW() * ahrs->getW() + ahrs->getX() * ahrs->getX() +
                         ahrs->getY() * ahrs->getY() + ahrs->getZ() * ahrs->getZ());
    }
    FakeSensor* primary;
    FakeSensor* second;
    std::unique_ptr<AHRS> ahrs;
};

FakeSensor::Reading tilted(float sensorX, float sensorY) {
    FakeSensor::Reading reading;
    reading.ax = sensorX * kG;
    reading.ay = sensorY * kG;
    reading.az = std::sqrt(1.0f - sensorX * sensorX - sensorY * sensorY) * kG;
    return reading;
}

TEST(AHRS, NewEstimatorIsLevel) {
    Estimator e;
    float angles[3] = {1, 1, 1};
    e.ahrs->getEuler(&angles[0], &angles[1], &angles[2]);
    EXPECT_EQ(angles[0], 0.0f);
    EXPECT_EQ(angles[1], 0.0f);
    EXPECT_EQ(angles[2], 0.0f);
    EXPECT_EQ(e.ahrs->getW(), 1.0f);
}

// With gravity along body z there is no error; with dt = 0 nothing is integrated, whatever the
// rate and tilt. Either way the quaternion keeps its direction and only its length moves to
// the fast inverse square root's 0.99831.
TEST(AHRS, RestAndZeroIntervalOnlyRenormalise) {
    FakeSensor::Reading rest;
    rest.az = kG;
    FakeSensor::Reading turning = tilted(0.5f, 0.2f);
    turning.gx = 0.7f;
    turning.gy = -0.3f;
    turning.gz = 0.2f;
    struct Case {
        FakeSensor::Reading reading;
        float dt;
    } cases[] = {{rest, 0.01f}, {turning, 0.0f}};
    for (const Case& c : cases) {
        Estimator e(c.reading);
        e.ahrs->updateIMU(c.dt);
        EXPECT_NEAR(e.ahrs->getW(), 0.99831f, 2e-5f);
        EXPECT_EQ(e.ahrs->getX(), 0.0f);
        EXPECT_EQ(e.ahrs->getY(), 0.0f);
        EXPECT_EQ(e.ahrs->getZ(), 0.0f);
        for (int i = 0; i < 200; ++i) {
            e.ahrs->updateIMU(c.dt);
        }
        EXPECT_EQ(e.ahrs->getX(), 0.0f);
        EXPECT_NEAR(e.length(), 0.99831f, 1e-3f);
        float angles[3];
        e.ahrs->getEuler(&angles[0], &angles[1], &angles[2]);
        EXPECT_EQ(angles[0], 0.0f);
        EXPECT_EQ(angles[1], 0.0f);
        EXPECT_EQ(angles[2], 0.0f);
    }
}

// Sensor axes to body axes, and the rate unit of the filter: a rate on the primary sensor's
// own y axis is published as minus that on body x, and p is it times 1.0026769884039612.
TEST(AHRS, PublishesReadingsInBodyAxes) {
    FakeSensor::Reading one{1, 2, 3, 0.1f, 1.0f, 0.3f, 10, 20, 30};
    FakeSensor::Reading two{4, 5, 6, 0.4f, 0.5f, 0.6f, 40, 50, 60};
    Estimator e(one, two);
    e.ahrs->updateIMU(0.01f);
    const float published[] = {accx,  accy,  accz,  gyrx,  gyry,  gyrz,  magx,  magy,  magz,
                               accx2, accy2, accz2, gyrx2, gyry2, gyrz2, magx2, magy2, magz2};
    const float expected[] = {-2, 1, 3, -1.0f, 0.1f, 0.3f, -20, 10, 30,
                              -5, 4, 6, -0.5f, 0.4f, 0.6f, 40,  50, 60};
    for (size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(published[i], expected[i]) << "value " << i;
    }
    EXPECT_EQ(float(p), static_cast<float>(-1.0 * kRateScale));
    EXPECT_EQ(float(p), -1.0026769884039612f);
    EXPECT_EQ(float(q), static_cast<float>(0.1f * kRateScale));
    EXPECT_EQ(float(r), static_cast<float>(0.3f * kRateScale));
}

// Fed a steady tilted gravity, the filter turns the quaternion until it agrees; the signs
// follow from the body axes and the negated roll.
TEST(AHRS, ConvergesOnTiltedGravity) {
    const float thirty = 0.5235988f;
    struct Case {
        float sensorX, sensorY;
        float roll, pitch;
    } cases[] = {
        {0.5f, 0.0f, -thirty, 0.0f},
        {-0.5f, 0.0f, thirty, 0.0f},
        {0.0f, 0.5f, 0.0f, thirty},
        {0.0f, -0.5f, 0.0f, -thirty},
    };
    for (const Case& c : cases) {
        Estimator e(tilted(c.sensorX, c.sensorY));
        for (int i = 0; i < 3000; ++i) {
            e.ahrs->updateIMU(0.01f);
        }
        float angles[3];
        e.ahrs->getEuler(&angles[0], &angles[1], &angles[2]);
        // The quaternion's length just below 1 biases the angles by a few milliradians.
        EXPECT_NEAR(angles[0], c.roll, 5e-3) << c.sensorX << " " << c.sensorY;
        EXPECT_NEAR(angles[1], c.pitch, 5e-3) << c.sensorX << " " << c.sensorY;
        EXPECT_NEAR(angles[2], 0.0f, 2e-3);
    }
}

TEST(AHRS, IntegralFeedbackOnlyWithPositiveGain) {
    Estimator e(tilted(0.5f, 0.0f));
    float* integral = AHRSTestAccess::integralFeedback(*e.ahrs);

    // Default gain 0: whatever was accumulated is cleared by the first pass with a reading.
    integral[0] = 0.25f;
    integral[1] = -0.5f;
    integral[2] = 1.0f;
    e.ahrs->updateIMU(0.01f);
    EXPECT_EQ(integral[0], 0.0f);
    EXPECT_EQ(integral[1], 0.0f);
    EXPECT_EQ(integral[2], 0.0f);

    // Positive gain: the half error (here about body x only) times gain times dt accumulates.
    Estimator f(tilted(0.5f, 0.0f));
    integral = AHRSTestAccess::integralFeedback(*f.ahrs);
    AHRSTestAccess::setIntegralGain(*f.ahrs, 2.0f);
    f.ahrs->updateIMU(0.01f);
    const float first = integral[0];
    EXPECT_NEAR(first, 2.0f * (0.5f * 0.5f) * 0.01f, 2e-5f);
    EXPECT_EQ(integral[1], 0.0f);
    EXPECT_EQ(integral[2], 0.0f);
    f.ahrs->updateIMU(0.01f);
    EXPECT_GT(integral[0], first);

    // An all-zero acceleration skips the feedback: the integral keeps its value and the
    // quaternion follows the rate alone.
    const float kept = integral[0];
    const float w = f.ahrs->getW(), x = f.ahrs->getX(), y = f.ahrs->getY(), z = f.ahrs->getZ();
    f.primary->next = FakeSensor::Reading{};
    f.ahrs->updateIMU(0.01f);
    EXPECT_EQ(integral[0], kept);
    const float scale = f.ahrs->invSqrt(w * w + x * x + y * y + z * z);
    EXPECT_EQ(f.ahrs->getX(), x * scale);
    EXPECT_EQ(f.ahrs->getW(), w * scale);
}

// The estimator scales acceleration to g by multiplying with the reciprocal of standard
// gravity in double precision; rounded to a float, that must be the quotient itself, since the
// log's values depend on it bit for bit. Every 997th bit pattern: all exponents, both signs,
// subnormals, infinities and NaNs.
TEST(AHRS, GravityScalingByTheReciprocalIsTheQuotient) {
    const double perG = 1.0 / 9.80665;
    uint64_t checked = 0;
    for (uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; pattern += 997) {
        const uint32_t bits = static_cast<uint32_t>(pattern);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const float quotient = static_cast<float>(value / 9.80665);
        const float product = static_cast<float>(value * perG);
        uint32_t quotientBits, productBits;
        std::memcpy(&quotientBits, &quotient, sizeof quotientBits);
        std::memcpy(&productBits, &product, sizeof productBits);
        if (std::isnan(value)) {
            ASSERT_TRUE(std::isnan(product)) << std::hex << bits;
        } else {
            ASSERT_EQ(productBits, quotientBits) << std::hex << bits;
        }
        ++checked;
    }
    EXPECT_GT(checked, 4000000u);
}

TEST(AHRS, InvSqrtStaysJustBelowTheTrueValue) {
    Estimator e;
    EXPECT_NEAR(e.ahrs->invSqrt(4.0f), 0.49915f, 1e-5f);
    EXPECT_NEAR(e.ahrs->invSqrt(1.0f), 0.99831f, 1e-5f);
    for (double v = 1e-30; v < 1e30; v *= 1.37) {
        float value = static_cast<float>(v);
        double exact = 1.0 / std::sqrt(static_cast<double>(value));
        double ratio = e.ahrs->invSqrt(value) / exact;
        EXPECT_LE(ratio, 1.0 + 1e-6) << v;
        EXPECT_GE(ratio, 0.998) << v;
    }
}

TEST(AHRS, GyroCalibrationAveragesAHundredSamples) {
    sim::VirtualBoard board;
    board.install();
    board.useVirtualClock();
    std::vector<std::string> events;
    FakeSensor::Reading resting = tilted(0.0f, 0.0f);
    resting.gx = 0.5f;
    resting.gy = -0.25f;
    resting.gz = 0.125f;
    auto one = std::make_unique<FakeSensor>(resting, &events, "primary");
    auto two = std::make_unique<FakeSensor>(FakeSensor::Reading{}, &events, "second");
    FakeSensor* primary = one.get();
    FakeSensor* second = two.get();
    AHRS ahrs(std::move(one), std::move(two));

    testing::internal::CaptureStdout();
    ahrs.setGyroOffset();
    std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(events, (std::vector<std::string>{"primary initialize", "second initialize"}));
    EXPECT_EQ(primary->updates, 100);
    EXPECT_EQ(second->updates, 0);
    EXPECT_EQ(board.record().sleeps(), std::vector<uint64_t>(100, 10000));

    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        console, m,
        std::regex("Beginning Gyro calibration\\.\\.\\.\nOffsets are: (-?[0-9]+\\.[0-9]{6}) "
                   "(-?[0-9]+\\.[0-9]{6}) (-?[0-9]+\\.[0-9]{6})\n")))
        << console;
    // Body x = -sensor y, in the filter's rate unit.
    EXPECT_NEAR(std::stod(m[1]), 0.25 * kRateScale, 2e-6);
    EXPECT_NEAR(std::stod(m[2]), 0.5 * kRateScale, 2e-6);
    EXPECT_NEAR(std::stod(m[3]), 0.125 * kRateScale, 2e-6);

    // At the calibration rate the published rates are zero, up to float rounding.
    ahrs.updateIMU(0.01f);
    EXPECT_NEAR(float(p), 0.0f, 1e-5f);
    EXPECT_NEAR(float(q), 0.0f, 1e-5f);
    EXPECT_NEAR(float(r), 0.0f, 1e-5f);
    // A rate of 1 rad/s on the sensor's own y axis: p = -1.0026769884039612 - offset x.
    primary->next.gy = 1.0f;
    ahrs.updateIMU(0.01f);
    EXPECT_EQ(float(gyrx), -1.0f);
    EXPECT_NEAR(float(p), -1.0026769884039612 - 0.25 * kRateScale, 2e-6);
    (void)second;
}

TEST(AHRS, ReleasesSecondSensorFirst) {
    std::vector<std::string> events;
    {
        AHRS ahrs(std::make_unique<FakeSensor>(FakeSensor::Reading{}, &events, "primary"),
                  std::make_unique<FakeSensor>(FakeSensor::Reading{}, &events, "second"));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"second destroyed", "primary destroyed"}));
}

}  // namespace
