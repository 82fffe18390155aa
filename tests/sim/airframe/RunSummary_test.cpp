#include "sim/app/RunSummary.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/airframe/ScenarioParser.h"

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Synthetic logs: a truth that rocks in roll and pitch, an attitude log that starts `offset`
// seconds into the truth with a fixed error per phase.
struct Synthetic {
    RunLogs logs;
    Scenario scenario;
    RunFacts facts;
};

Synthetic make(double offset, double periodS, bool withMotion) {
    Synthetic s;
    std::string error;
    EXPECT_TRUE(
        ScenarioParser::parseText("phase 0 calm\nphase 5 rough\n"
                                  "fault 6 i2c-1@0x77 silent\nfault 8 i2c-1@0x77 none\n",
                                  "s.scn", s.scenario, error))
        << error;
    const double amplitude = withMotion ? 0.3 : 0.0;
    for (int i = 0; i <= 2000; ++i) {  // 10 s at 200 Hz
        const double t = i * 0.005;
        const double w = 2.0 * kPi * 0.7;
        s.logs.truth.push_back({t, amplitude * std::sin(w * t), 0.5 * amplitude * std::cos(w * t),
                                0.0, -amplitude * w * std::cos(w * t),
                                -0.5 * amplitude * w * std::sin(w * t), 0.0});
    }
    for (double tsum = 0.0; tsum + offset < 9.9; tsum += periodS) {
        const RunLogs::TruthSample truth = s.logs.truthAt(tsum + offset);
        std::array<double, RunLogs::kAttitudeColumns> row{};
        row[RunLogs::kTsum] = tsum;
        const bool rough = tsum + offset >= 5.0;
        row[RunLogs::kRoll] = truth.roll + (rough ? 0.02 : 0.01);
        row[RunLogs::kPitch] = truth.pitch - (rough ? 0.04 : 0.0);
        row[RunLogs::kGyrX] = truth.p;
        row[RunLogs::kGyrX + 1] = truth.q;
        row[RunLogs::kGyrX + 2] = truth.r;
        // The barometer column freezes while the chip is silent.
        row[RunLogs::kPressure] =
            (tsum + offset >= 6.0 && tsum + offset < 8.0) ? 1000.0 : 1000.0 + tsum;
        row[RunLogs::kTemperature] = 20.0;
        s.logs.attitude.push_back(row);
    }
    // The control thread: 20 lines while the attitude loop has not begun, then one every
    // 10 ms of attitude time, each carrying the time sum of the latest attitude pass.
    for (int i = 0; i < 20; ++i) {
        s.logs.control.push_back({});
    }
    for (int i = 0; i < 950; ++i) {
        std::array<double, RunLogs::kControlColumns> row{};
        row[RunLogs::kCtlTsum] = std::floor(0.01 * (i + 1) / periodS) * periodS;
        s.logs.control.push_back(row);
    }
    s.facts.durationS = 10.0;
    s.facts.firstAttitudeLineS = offset + 0.1;  // seen a little late
    s.facts.faultsApplied = s.scenario.faults;
    return s;
}

TEST(RunSummaryTest, FitsTheTimeOffsetAndSplitsTheErrorsByPhase) {
    const Synthetic s = make(1.234, 1.0 / 130.0, true);
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    EXPECT_TRUE(r.offsetFromRates);
    EXPECT_NEAR(r.truthOffsetS, 1.234, 0.0015);
    ASSERT_EQ(r.byPhase.size(), 2u);
    EXPECT_EQ(r.byPhase[0].first, "calm");
    EXPECT_NEAR(r.byPhase[0].second.rollRms(), 0.01, 1e-3);
    EXPECT_NEAR(r.byPhase[0].second.pitchRms(), 0.0, 1e-3);
    EXPECT_EQ(r.byPhase[1].first, "rough");
    EXPECT_NEAR(r.byPhase[1].second.rollRms(), 0.02, 1e-3);
    EXPECT_NEAR(r.byPhase[1].second.pitchWorst, 0.04, 1e-3);
    EXPECT_EQ(r.overall.lines, r.byPhase[0].second.lines + r.byPhase[1].second.lines);
    EXPECT_NEAR(r.overall.rollWorst, 0.02, 1e-3);
}

TEST(RunSummaryTest, KeepsTheFirstLineGuessWhenNothingMoved) {
    const Synthetic s = make(1.234, 1.0 / 130.0, false);
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    EXPECT_FALSE(r.offsetFromRates);
    EXPECT_DOUBLE_EQ(r.truthOffsetS, 1.334);
}

TEST(RunSummaryTest, LoopRatesAndPeriodsComeFromTheLogs) {
    Synthetic s = make(0.5, 0.008, true);
    // The loop held up once for 0.2 s: one long period, the rest unchanged.
    for (size_t i = 500; i < s.logs.attitude.size(); ++i) {
        s.logs.attitude[i][RunLogs::kTsum] += 0.2;
    }
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    const double periods = static_cast<double>(s.logs.attitude.size() - 1);
    EXPECT_NEAR(r.attitude.rateHz, periods / (periods * 0.008 + 0.2), 1e-6);
    EXPECT_NEAR(r.attitude.p50ms, 8.0, 1e-6);
    EXPECT_NEAR(r.attitude.p99ms, 8.0, 1e-6);
    EXPECT_NEAR(r.attitude.maxMs, 208.0, 1e-6);
    EXPECT_EQ(r.attitude.longPeriods, 1);
    // The control rate counts only the lines written once the attitude loop ran, over its time.
    EXPECT_EQ(r.controlLines, 970);
    EXPECT_EQ(r.controlLinesBeforeAttitude, 20);
    EXPECT_NEAR(r.controlRateHz, 100.0, 1.0);
    EXPECT_NEAR(r.controlPeriodMs, 10.0, 0.1);
}

TEST(RunSummaryTest, NotesWhatTheLogsDidWhileAFaultLasted) {
    const Synthetic s = make(1.0, 1.0 / 130.0, true);
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    ASSERT_EQ(r.faultNotes.size(), 2u);
    EXPECT_NE(r.faultNotes[0].find("6.0 s: i2c-1@0x77 silent until 8.0 s"), std::string::npos)
        << r.faultNotes[0];
    EXPECT_NE(r.faultNotes[0].find("barometer unchanged in 100%"), std::string::npos)
        << r.faultNotes[0];
    EXPECT_EQ(r.faultNotes[0].find("primary IMU"), std::string::npos) << r.faultNotes[0];
    EXPECT_NE(r.faultNotes[1].find("none (cleared)"), std::string::npos) << r.faultNotes[1];
    const std::string text = RunSummary::format(r, s.facts);
    EXPECT_NE(text.find("attitude loop: "), std::string::npos);
    EXPECT_NE(text.find("  rough "), std::string::npos);
}

// The stretches in which the control pass logged the failsafe's inputs, on the truth's time; a
// pilot with the motor off and the sticks centred in stabilised mode (1900) is not one.
TEST(RunSummaryTest, SaysWhenTheFailsafeWasOn) {
    Synthetic s = make(1.0, 1.0 / 130.0, true);
    for (auto& row : s.logs.control) {
        const double tsum = row[RunLogs::kCtlTsum];
        const bool failsafe = (tsum >= 2.0 && tsum < 4.0) || tsum >= 8.0;
        row[RunLogs::kCtlRc0] = row[RunLogs::kCtlRc1] = row[RunLogs::kCtlRc3] =
            row[RunLogs::kCtlRc5] = 1500;
        row[RunLogs::kCtlRc2] = 1090;
        row[RunLogs::kCtlRc4] = failsafe ? 1500 : 1900;
    }
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    ASSERT_EQ(r.failsafe.size(), 2u);
    EXPECT_NEAR(r.failsafe[0].fromS, 3.0, 0.02);
    EXPECT_NEAR(r.failsafe[0].toS, 5.0, 0.02);
    EXPECT_FALSE(r.failsafe[0].toEnd);
    EXPECT_NEAR(r.failsafe[1].fromS, 9.0, 0.02);
    EXPECT_TRUE(r.failsafe[1].toEnd);
    const std::string text = RunSummary::format(r, s.facts);
    EXPECT_NE(text.find("failsafe: on 3.0 s to 5.0 s, 9.0 s until the end\n"), std::string::npos)
        << text;

    const Synthetic sticks = make(1.0, 1.0 / 130.0, true);
    const RunSummary none = RunSummary::compute(sticks.logs, sticks.scenario, sticks.facts);
    EXPECT_NE(RunSummary::format(none, sticks.facts).find("failsafe: never on\n"),
              std::string::npos);
}

}  // namespace
}  // namespace sim
