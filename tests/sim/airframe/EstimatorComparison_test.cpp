#include "sim/app/EstimatorComparison.h"

#include <gtest/gtest.h>

#include <cmath>

#include "flight/estimator/AttitudeReplay.h"
#include "sim/airframe/ScenarioParser.h"

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.80665;
constexpr double kBank = 20.0 * kPi / 180.0;
constexpr double kSpeed = 16.0;

// Forty seconds of a steady coordinated right turn, as an attitude log and a truth log would
// hold it: readings and fixes in closed form, the log's attitude from the aided estimator.
RunLogs turningFlight() {
    RunLogs logs;
    const double omega = kG * std::tan(kBank) / kSpeed;
    const double radius = kSpeed / omega;
    for (int i = 0; i <= 8000; ++i) {
        const double t = i * 0.005;
        logs.truth.push_back(
            {t, kBank, 0.0, 0.0, 0.0, omega * std::sin(kBank), -omega * std::cos(kBank)});
    }
    for (int i = 0; i < 5200; ++i) {
        const double t = i / 130.0;
        std::array<double, RunLogs::kAttitudeColumns> row{};
        row[RunLogs::kTsum] = static_cast<float>(t);
        row[RunLogs::kQ] = static_cast<float>(omega * std::sin(kBank));
        row[RunLogs::kR] = static_cast<float>(-omega * std::cos(kBank));
        row[RunLogs::kAccX + 2] = static_cast<float>(kG / std::cos(kBank));
        row[RunLogs::kGyrX + 1] = row[RunLogs::kQ];
        row[RunLogs::kGyrX + 2] = row[RunLogs::kR];
        if (i % 13 == 0) {
            const double north = radius * std::sin(omega * t);
            const double east = radius * (1.0 - std::cos(omega * t));
            row[RunLogs::kLatitude] = std::round((1.0 + north / 111194.9) * 1e6) / 1e6;
            row[RunLogs::kLongitude] = std::round((2.0 + east / 111178.0) * 1e6) / 1e6;
        }
        logs.attitude.push_back(row);
    }
    std::vector<AttitudeReplay::Line> lines(logs.attitude.begin(), logs.attitude.end());
    const std::vector<AttitudeReplay::Angles> flown = AttitudeReplay::run(lines, AidedTuning());
    for (size_t i = 0; i < flown.size(); ++i) {
        logs.attitude[i][RunLogs::kRoll] = flown[i].roll;
        logs.attitude[i][RunLogs::kPitch] = flown[i].pitch;
        logs.attitude[i][RunLogs::kYaw] = flown[i].yaw;
    }
    return logs;
}

// Side by side on one flight: the estimator in use replays onto the logged attitude exactly,
// the shadow is the other one, and each side's figures are its own estimator's (the aided one
// holds the bank, the described one loses most of it).
TEST(EstimatorComparisonTest, PutsBothEstimatorsBesideEachOtherOnTheSameReadings) {
    const RunLogs logs = turningFlight();
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ScenarioParser::parseText("phase 0 turn\n", "t.scn", scenario, error)) << error;

    const EstimatorComparison c = EstimatorComparison::compute(logs, scenario, 0.0, true);
    ASSERT_TRUE(c.computed);
    EXPECT_EQ(c.replayWorstRoll, 0.0);
    EXPECT_EQ(c.replayWorstPitch, 0.0);
    EXPECT_EQ(c.replayWorstYaw, 0.0);
    ASSERT_EQ(c.aided.bankedByPhase.size(), 1u);
    ASSERT_EQ(c.described.bankedByPhase.size(), 1u);
    // Its mean holds the first seconds too, while it comes from level to the bank.
    EXPECT_LT(std::fabs(c.aided.bankedByPhase[0].second.rollMean()), 3.0 * kPi / 180.0);
    EXPECT_LT(c.described.bankedByPhase[0].second.rollMean(), -0.5 * kBank);
    EXPECT_NEAR(c.aided.bankedByPhase[0].second.trueBankMean(), kBank, 1e-9);

    const std::string text = c.format();
    EXPECT_NE(text.find("in use: aided, the other in its shadow"), std::string::npos) << text;
    EXPECT_NE(text.find("  turn "), std::string::npos) << text;

    // Told the described one flew, the replay no longer meets the log.
    const EstimatorComparison wrong = EstimatorComparison::compute(logs, scenario, 0.0, false);
    EXPECT_GT(wrong.replayWorstRoll, 0.5 * kBank);
}

TEST(EstimatorComparisonTest, SaysSoWithoutLogs) {
    Scenario scenario;
    const EstimatorComparison c = EstimatorComparison::compute(RunLogs(), scenario, 0.0, false);
    EXPECT_FALSE(c.computed);
    EXPECT_EQ(c.format(), "estimators side by side: no attitude log or truth to compare\n");
}

}  // namespace
}  // namespace sim
