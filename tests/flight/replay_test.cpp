#include "flight/estimator/AttitudeReplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "flight/estimator/AidedEstimator.h"
#include "flight/loops/AttitudeLoop.h"
#include "flight/state/FlightState.h"
#include "tests/flight/FlightFakes.h"
#include "tests/flight/FullBoard.h"

namespace {

using flighttest::FakeSensor;
using flighttest::splitLines;
using flighttest::splitTabs;
using flighttest::TempProject;

constexpr double kPi = 3.14159265358979323846;

// What a replay may differ by from the flight that wrote the log. Every input comes back
// rounded to six decimals: the rates and accelerations by at most 5e-7, which moves the
// attitude by a few 1e-9 rad a pass; and the time column, the time sum printed as a float,
// each value off by up to half its last bit (1.9 µs between 32 and 64 s, more later) plus the
// print's 0.5 µs, so a step the replay takes from two of them is off by up to twice that.
// Roll and pitch forget such errors as the correction pulls (within 1e-3 rad for both
// estimators); yaw has no correction and keeps them: at most the sum over the passes of
// |rate| times the step's error, though neighbouring errors mostly cancel.
constexpr double kRollPitchBound = 1e-3;

double yawBound(const std::vector<AttitudeReplay::Line>& lines) {
    double sum = 0.0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const float t = static_cast<float>(lines[i][AttitudeReplay::kTime]);
        const double lastBit = std::nextafter(t, 2.0f * t + 1.0f) - t;
        const double p = lines[i][AttitudeReplay::kRates];
        const double q = lines[i][AttitudeReplay::kRates + 1];
        const double r = lines[i][AttitudeReplay::kRates + 2];
        sum += std::sqrt(p * p + q * q + r * r) * (lastBit + 1e-6);
    }
    return sum + kRollPitchBound;
}

// A minute of the real attitude loop on stand-in sensors that turn, tilt and pull, with fixes
// ten times a second along a circle, its passes a little uneven; then the log read back.
class ReplayedFlight : public testing::Test {
  protected:
    void SetUp() override {
        full.board.useVirtualClock();
        auto one = std::make_unique<FakeSensor>();
        primary = one.get();
        ahrs = std::make_unique<AHRS>(std::move(one), std::make_unique<FakeSensor>());
        clearFix();
    }
    // A run of its own: a fresh log, made as the start-up makes it, and the time sum at 0.
    void startRun(int number) {
        buffer = project.file("output/AHRS_output_" + std::to_string(number) + ".txt");
        output.open(buffer, std::ios::trunc);
        output << "time ROLL PITCH YAW | header as the program writes it\n";
        output.close();
        tsum = 0.0;
    }
    void TearDown() override { clearFix(); }
    static void clearFix() { latitude = longitude = l_acc = h_ell = h_msl = h_acc = 0.0f; }

    // With no estimator, the described pass.
    void fly(FlightEstimator* estimator, double seconds) {
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        std::uniform_int_distribution<int> late(0, 400);
        ImuTiming timing;
        const int passes = static_cast<int>(seconds * 130.0);
        for (int i = 0; i < passes; ++i) {
            const double t = i / 130.0;
            // Body axes: x aft, y right wing, z up; the sensor has y forward, x to the right.
            const double bank = 0.35 * std::sin(0.4 * t);
            const float bodyForce[3] = {float(-1.5 * std::sin(0.3 * t)) + noise(random),
                                        float(-9.80665 * std::sin(bank)) + noise(random),
                                        float(9.80665 * std::cos(bank)) + noise(random)};
            const float bodyRate[3] = {float(-0.14 * std::cos(0.4 * t)) + noise(random),
                                       float(0.2 * std::sin(0.7 * t)) + noise(random),
                                       float(-0.3 + 0.1 * std::cos(0.2 * t)) + noise(random)};
            primary->next = {bodyForce[1], -bodyForce[0], bodyForce[2], bodyRate[1], -bodyRate[0],
                             bodyRate[2],  20.0f,         1.0f,         -40.0f};
            if (i % 13 == 5) {
                const double heading = 0.9 * t / 16.0 * 16.0 / 20.0;
                latitude = float(52.0 + 20.0 * std::sin(heading) / 111195.0);
                longitude = float(4.5 + 20.0 * (1.0 - std::cos(heading)) / 68459.0);
                h_msl = 120.0f;
            }
            full.board.advanceClock(static_cast<uint64_t>(late(random)));
            if (estimator != nullptr) {
                imuLoop(*estimator, timing);
            } else {
                imuLoop(ahrs.get(), timing);
            }
        }
    }

    std::vector<AttitudeReplay::Line> logLines() const {
        std::vector<AttitudeReplay::Line> lines;
        const std::vector<std::string> text = splitLines(TempProject::readFile(buffer));
        for (size_t i = 1; i < text.size(); ++i) {
            const std::vector<std::string> fields = splitTabs(text[i]);
            EXPECT_EQ(fields.size(), AttitudeReplay::kColumns);
            AttitudeReplay::Line line{};
            for (size_t c = 0; c < fields.size() && c < line.size(); ++c) {
                line[c] = std::stod(fields[c]);
            }
            lines.push_back(line);
        }
        return lines;
    }

    flighttest::FullBoard full{2};
    TempProject project;
    FakeSensor* primary = nullptr;
    std::unique_ptr<AHRS> ahrs;
};

double worst(const std::vector<AttitudeReplay::Line>& lines,
             const std::vector<AttitudeReplay::Angles>& angles, int angle) {
    double most = 0.0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const float replayed[3] = {angles[i].roll, angles[i].pitch, angles[i].yaw};
        const double d =
            std::remainder(replayed[angle] - lines[i][AttitudeReplay::kRoll + angle], 2.0 * kPi);
        most = std::max(most, std::fabs(d));
    }
    return most;
}

// Replayed with the estimator and gains that made it, a log gives back its own ROLL, PITCH
// and YAW within what the printed decimals allow; replayed with the other estimator it does
// not, so the comparison would catch a replay that left the estimator out.
TEST_F(ReplayedFlight, ReproducesTheLoggedAttitude) {
    for (bool aided : {false, true}) {
        SCOPED_TRACE(aided ? "aided" : "described");
        startRun(aided ? 2 : 1);
        AidedTuning flown;
        flown.aid = aided;
        AidedEstimator estimator(*ahrs, flown);
        fly(aided ? &estimator : nullptr, 60.0);
        if (aided) {
            EXPECT_TRUE(estimator.estimate().aiding());
        }
        const std::vector<AttitudeReplay::Line> lines = logLines();
        ASSERT_EQ(lines.size(), 7800u);
        const std::vector<AttitudeReplay::Angles> same = AttitudeReplay::run(lines, flown);
        EXPECT_LE(worst(lines, same, 0), kRollPitchBound);
        EXPECT_LE(worst(lines, same, 1), kRollPitchBound);
        EXPECT_LE(worst(lines, same, 2), yawBound(lines));
        AidedTuning other;
        other.aid = !aided;
        const std::vector<AttitudeReplay::Angles> different = AttitudeReplay::run(lines, other);
        EXPECT_GT(std::max(worst(lines, different, 0), worst(lines, different, 1)),
                  10.0 * kRollPitchBound);
    }
}

}  // namespace
