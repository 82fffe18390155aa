/*
 * Checks how RunSummary::compute turns a run's logs, scenario and facts into figures, a verdict
 * and an outcome, and how RunSummary::format prints them, using synthetic runs whose answers are
 * known beforehand. make builds a rocking flight and banked a steady turn; withServos adds the
 * output ranges a passing verdict needs, and a test may then alter its own copy before compute
 * sees it. Two clocks run through the code: truth, phases and faults count from the start of the
 * run, while attitude and control rows carry the attitude loop's time sum. The offset between the
 * two is what compute has to find.
 */
#include "sim/app/RunSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "sim/airframe/ScenarioParser.h"

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Synthetic logs: a truth that rocks in roll and pitch, an attitude log that starts `offset`
// seconds into the truth with a fixed error per phase.
struct Synthetic {
    RunLogs logs;
    Scenario scenario;
    // What the logs do not hold: the run's length, when the first attitude line was seen, the
    // output ranges and how the program ended.
    RunFacts facts;
};

// The period sets the attitude loop's rate, and without motion the rates hold nothing an offset
// could be fitted to. roughRollError is in radians and applies from 5 s on.
Synthetic make(double offset, double periodS, bool withMotion, double roughRollError = 0.02) {
    Synthetic s;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion can return only from a void function.
    // The second fault line clears the first, so the chip is silent from 6 s to 8 s.
    EXPECT_TRUE(
        ScenarioParser::parseText("phase 0 calm\nphase 5 rough\n"
                                  "fault 6 i2c-1@0x77 silent\nfault 8 i2c-1@0x77 none\n",
                                  "s.scn", s.scenario, error))
        << error;
    // 0.3 rad is about 17 degrees of roll; pitch rocks half as far.
    const double amplitude = withMotion ? 0.3 : 0.0;
    for (int i = 0; i <= 2000; ++i) {  // 10 s at 200 Hz
        const double t = i * 0.005;
        const double w = 2.0 * kPi * 0.7;
        // The rates are the exact derivatives of the angles in the program's signs, d(roll)/dt =
        // -p and d(pitch)/dt = q, which is why p is negated here. At 0.7 Hz the roll rate peaks at
        // 0.3 * 4.4 = 1.32 rad/s.
        s.logs.truth.push_back({t, amplitude * std::sin(w * t), 0.5 * amplitude * std::cos(w * t),
                                0.0, -amplitude * w * std::cos(w * t),
                                -0.5 * amplitude * w * std::sin(w * t), 0.0});
    }
    // Stopping at 9.9 s keeps the lookup below inside the 10 s of truth, whatever the offset.
    for (double tsum = 0.0; tsum + offset < 9.9; tsum += periodS) {
        // The truth is read at tsum + offset but the row is stamped with tsum alone, so the offset
        // is hidden in the log and can be recovered only by matching the two.
        const RunLogs::TruthSample truth = s.logs.truthAt(tsum + offset);
        std::array<double, RunLogs::kAttitudeColumns> row{};
        row[RunLogs::kTsum] = tsum;
        // The same 5 s, on the truth's clock, at which the scenario's second phase begins; the
        // error step and the phase change therefore coincide.
        const bool rough = tsum + offset >= 5.0;
        row[RunLogs::kRoll] = truth.roll + (rough ? roughRollError : 0.01);
        row[RunLogs::kPitch] = truth.pitch - (rough ? 0.04 : 0.0);
        // The gyroscope columns copy the true rates without noise or bias, so they match the truth
        // exactly at the right offset.
        row[RunLogs::kGyrX] = truth.p;
        row[RunLogs::kGyrX + 1] = truth.q;
        row[RunLogs::kGyrX + 2] = truth.r;
        // The barometer column freezes while the chip is silent.
        row[RunLogs::kPressure] =
            (tsum + offset >= 6.0 && tsum + offset < 8.0) ? 1000.0 : 1000.0 + tsum;
        // Constant for the whole run, so of the two barometer columns the pressure alone shows
        // when the chip fell silent.
        row[RunLogs::kTemperature] = 20.0;
        s.logs.attitude.push_back(row);
    }
    // The control thread: 20 lines while the attitude loop has not begun, then one every
    // 10 ms of attitude time, each carrying the time sum of the latest attitude pass.
    for (int i = 0; i < 20; ++i) {
        // An empty row is all zeros, and its time sum of 0 marks it as written before the attitude
        // loop ran.
        s.logs.control.push_back({});
    }
    for (int i = 0; i < 950; ++i) {
        std::array<double, RunLogs::kControlColumns> row{};
        // Rounds down to the latest whole attitude pass. At 130 Hz the second line, at 20 ms, is
        // 2.6 passes in and carries pass 2, 15.4 ms. Starting from i + 1 gives the first line a
        // time above 0, so it is not taken for an early one.
        row[RunLogs::kCtlTsum] = std::floor(0.01 * (i + 1) / periodS) * periodS;
        s.logs.control.push_back(row);
    }
    s.facts.durationS = 10.0;
    // The rough guess of the offset, 0.1 s too high, which the fit has to improve on.
    s.facts.firstAttitudeLineS = offset + 0.1;  // seen a little late
    s.facts.faultsApplied = s.scenario.faults;
    return s;
}

// 1.234 s is no multiple of the truth's 5 ms spacing, so the fit has to land between samples to
// meet the 1.5 ms tolerance.
TEST(RunSummaryTest, FitsTheTimeOffsetAndSplitsTheErrorsByPhase) {
    const Synthetic s = make(1.234, 1.0 / 130.0, true);
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    EXPECT_TRUE(r.offsetFromRates);
    EXPECT_NEAR(r.truthOffsetS, 1.234, 0.0015);
    ASSERT_EQ(r.byPhase.size(), 2u);
    EXPECT_EQ(r.byPhase[0].first, "calm");
    // The error figures lean on the fit: an offset wrong by 1 ms would add up to 0.0013 rad of
    // roll error at the peak rate.
    EXPECT_NEAR(r.byPhase[0].second.rollRms(), 0.01, 1e-3);
    EXPECT_NEAR(r.byPhase[0].second.pitchRms(), 0.0, 1e-3);
    EXPECT_EQ(r.byPhase[1].first, "rough");
    EXPECT_NEAR(r.byPhase[1].second.rollRms(), 0.02, 1e-3);
    // The log reads 0.04 rad below the truth here, so the worst error is kept as a magnitude,
    // without its sign.
    EXPECT_NEAR(r.byPhase[1].second.pitchWorst, 0.04, 1e-3);
    // A line belongs to exactly one phase: none is dropped or counted twice at the boundary.
    EXPECT_EQ(r.overall.lines, r.byPhase[0].second.lines + r.byPhase[1].second.lines);
    EXPECT_NEAR(r.overall.rollWorst, 0.02, 1e-3);
}

TEST(RunSummaryTest, KeepsTheFirstLineGuessWhenNothingMoved) {
    const Synthetic s = make(1.234, 1.0 / 130.0, false);
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    EXPECT_FALSE(r.offsetFromRates);
    // The guess comes through untouched, 1.234 + 0.1.
    EXPECT_DOUBLE_EQ(r.truthOffsetS, 1.334);
}

TEST(RunSummaryTest, LoopRatesAndPeriodsComeFromTheLogs) {
    Synthetic s = make(0.5, 0.008, true);
    // The loop held up once for 0.2 s: one long period, the rest unchanged.
    for (size_t i = 500; i < s.logs.attitude.size(); ++i) {
        // Shifting the whole tail lengthens one period, the one between rows 499 and 500, to 8 +
        // 200 = 208 ms.
        s.logs.attitude[i][RunLogs::kTsum] += 0.2;
    }
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    // n lines enclose n - 1 periods.
    const double periods = static_cast<double>(s.logs.attitude.size() - 1);
    // The rate is periods over elapsed time, so the hold-up lowers it although the median stays at
    // 8 ms.
    EXPECT_NEAR(r.attitude.rateHz, periods / (periods * 0.008 + 0.2), 1e-6);
    EXPECT_NEAR(r.attitude.p50ms, 8.0, 1e-6);
    // One long period among more than a thousand lies beyond the 99th percentile; it shows in the
    // maximum and the count of long periods instead.
    EXPECT_NEAR(r.attitude.p99ms, 8.0, 1e-6);
    EXPECT_NEAR(r.attitude.maxMs, 208.0, 1e-6);
    EXPECT_EQ(r.attitude.longPeriods, 1);
    // The control rate counts only the lines written once the attitude loop ran, over its time.
    EXPECT_EQ(r.controlLines, 970);
    EXPECT_EQ(r.controlLinesBeforeAttitude, 20);
    // Counting the 20 early lines as well would give about 102 Hz, outside the tolerance.
    EXPECT_NEAR(r.controlRateHz, 100.0, 1.0);
    EXPECT_NEAR(r.controlPeriodMs, 10.0, 0.1);
}

TEST(RunSummaryTest, NotesWhatTheLogsDidWhileAFaultLasted) {
    const Synthetic s = make(1.0, 1.0 / 130.0, true);
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    ASSERT_EQ(r.faultNotes.size(), 2u);
    // The end of the fault is taken from the later entry that clears the same device. With an
    // offset of 1 s, the span from 6 s to 8 s covers time sums 5 to 7 in the log.
    EXPECT_NE(r.faultNotes[0].find("6.0 s: i2c-1@0x77 silent until 8.0 s"), std::string::npos)
        << r.faultNotes[0];
    EXPECT_NE(r.faultNotes[0].find("barometer unchanged in 100%"), std::string::npos)
        << r.faultNotes[0];
    // The gyroscope columns keep moving during this fault, so the note must not blame the primary
    // IMU.
    EXPECT_EQ(r.faultNotes[0].find("primary IMU"), std::string::npos) << r.faultNotes[0];
    EXPECT_NE(r.faultNotes[1].find("none (cleared)"), std::string::npos) << r.faultNotes[1];
    const std::string text = RunSummary::format(r, s.facts);
    EXPECT_NE(text.find("attitude loop: "), std::string::npos);
    EXPECT_NE(text.find("  rough "), std::string::npos);
}

// A steady bank of 16° for 10 s, estimated with a fixed roll error.
Synthetic banked(double rollErrorDeg) {
    Synthetic s;
    std::string error;
    EXPECT_TRUE(ScenarioParser::parseText("phase 0 turn\n", "s.scn", s.scenario, error)) << error;
    const double bank = 16.0 * kPi / 180.0;
    for (int i = 0; i <= 2000; ++i) {
        // Truth and log are both constant, so the roll error comes out the same whatever offset is
        // applied.
        s.logs.truth.push_back({i * 0.005, bank, 0.0, 0.0, 0.0, 0.0, 0.0});
    }
    for (double tsum = 0.0; tsum < 9.0; tsum += 1.0 / 130.0) {
        std::array<double, RunLogs::kAttitudeColumns> row{};
        row[RunLogs::kTsum] = tsum;
        // An estimate 12 degrees short logs 4 degrees for a bank of 16. Errors are log minus
        // truth, hence the -12.0° the verdict cases look for.
        row[RunLogs::kRoll] = bank - rollErrorDeg * kPi / 180.0;
        s.logs.attitude.push_back(row);
    }
    for (int i = 0; i < 900; ++i) {
        std::array<double, RunLogs::kControlColumns> row{};
        // One line per 9.7 ms of attitude time, about 103 Hz.
        row[RunLogs::kCtlTsum] = 0.0097 * (i + 1);
        s.logs.control.push_back(row);
    }
    s.facts.durationS = 10.0;
    s.facts.firstAttitudeLineS = 0.5;
    return s;
}

// Servo outputs 0 to 3 and the motor between 1000 and 2000 µs.
Synthetic withServos(Synthetic s) {
    // Outputs 4 and 5 keep their defaults. A run that skips this helper altogether is reported as
    // having no pulses.
    for (int i : {0, 1, 2, 3, Airframe::kMotorOutput}) {
        s.facts.outputMin[i] = 1000.0;
        s.facts.outputMax[i] = 2000.0;
    }
    return s;
}

// Gives the first check whose text begins with start, or null when there is none, which is how a
// case proves that a check is absent.
const Verdict::Check* findCheck(const RunSummary& r, const std::string& start) {
    for (const Verdict::Check& c : r.verdict.checks()) {
        // Searching backwards from position 0 can match only at the very beginning, which makes
        // this a prefix test.
        if (c.what.rfind(start, 0) == 0) {
            return &c;
        }
    }
    return nullptr;
}

TEST(RunSummaryTest, TheVerdictGradesWhatAPilotCaresAbout) {
    using Grade = Verdict::Grade;
    using Outcome = RunSummary::Outcome;
    // Builds a fresh run at each call, so a case can spoil one figure without touching the others.
    const auto base = [] { return withServos(make(1.0, 1.0 / 130.0, true)); };
    // Swaps in a scenario that expects an exit status and sets how the program ended. The logs
    // stay those of a full flight, so a missing loop check is due to the expectation and not to
    // empty logs.
    const auto expecting = [](Synthetic s, const char* line, bool ended, int status) {
        std::string error;
        EXPECT_TRUE(ScenarioParser::parseText(std::string("phase 0 calm\n") + line, "e.scn",
                                              s.scenario, error))
            << error;
        // These were copied from the scenario just replaced, which had faults; the new text has
        // none.
        s.facts.faultsApplied.clear();
        s.facts.programEnded = ended;
        s.facts.exitStatus = status;
        return s;
    };
    struct Case {
        const char* name;
        // Called inside the loop, under the case's trace, so a failure while building names its
        // case.
        std::function<Synthetic()> build;
        const char* check;           // the start of the check's text
        std::optional<Grade> grade;  // empty: the check must not be there
        const char* figure;          // in the check's text
        // Separate from the grades: a failed loop, output or estimate check still leaves the run
        // AsIntended, and it is the way the program ended that changes this.
        Outcome outcome;
    };
    // Most cases spoil one figure and look at the check it should move. The roll errors are given
    // in radians: 0.12 is 6.9 degrees and warns, 0.21 is 12.0 degrees and fails.
    const Case cases[] = {
        {"loops at rate", base, "attitude loop", Grade::Pass, "130.0 Hz", Outcome::AsIntended},
        {"attitude loop a little slow", [] { return withServos(make(1.0, 1.0 / 118.0, true)); },
         "attitude loop", Grade::Warn, "118.0 Hz", Outcome::AsIntended},
        {"attitude loop far too slow", [] { return withServos(make(1.0, 1.0 / 100.0, true)); },
         "attitude loop", Grade::Fail, "100.0 Hz", Outcome::AsIntended},
        {"attitude loop held up every 20th pass",
         [&] {
             Synthetic s = base();
             for (size_t i = 0; i < s.logs.attitude.size(); ++i) {
                 // The integer division raises the added time by 15 ms once per 20 rows, making
                 // that period 7.69 + 15 = 22.69 ms. Those are 5% of the periods, enough to reach
                 // the 99th percentile.
                 s.logs.attitude[i][RunLogs::kTsum] += 0.015 * static_cast<double>(i / 20);
             }
             return s;
         },
         "attitude loop", Grade::Fail, "p99 22.69 ms", Outcome::AsIntended},
        {"control loop at half rate",
         [&] {
             Synthetic s = base();
             std::vector<std::array<double, RunLogs::kControlColumns>> half;
             // Keeps 10 of the early lines and 475 of the later ones, now 20 ms apart, about 50
             // Hz.
             for (size_t i = 0; i < s.logs.control.size(); i += 2) {
                 half.push_back(s.logs.control[i]);
             }
             s.logs.control = half;
             return s;
         },
         "control loop", Grade::Fail, "Hz", Outcome::AsIntended},
        {"outputs in range", base, "outputs", Grade::Pass, "all within 1000 to 2000 µs",
         Outcome::AsIntended},
        {"an output far out of range",
         [&] {
             Synthetic s = base();
             s.facts.outputMax[0] = 3684.0;
             return s;
         },
         "outputs", Grade::Fail, "0 elevator 1000 to 3684 µs", Outcome::AsIntended},
        {"the motor a little high",
         [&] {
             Synthetic s = base();
             // Between the pass limit of 2000 and the warn limit of 2100; the 3684 of the case
             // before lies beyond both.
             s.facts.outputMax[Airframe::kMotorOutput] = 2050.0;
             return s;
         },
         "outputs", Grade::Warn, "6 motor 1000 to 2050 µs", Outcome::AsIntended},
        {"no output ever pulsed", [] { return make(1.0, 1.0 / 130.0, true); }, "outputs",
         Grade::Fail, "no pulses", Outcome::AsIntended},
        {"estimate close in a phase", base, "estimate in rough", Grade::Pass, "roll rms 1.1°",
         Outcome::AsIntended},
        {"estimate 7° off in a phase",
         [] { return withServos(make(1.0, 1.0 / 130.0, true, 0.12)); }, "estimate in rough",
         Grade::Warn, "roll rms 6.9°", Outcome::AsIntended},
        {"estimate 12° off in a phase",
         [] { return withServos(make(1.0, 1.0 / 130.0, true, 0.21)); }, "estimate in rough",
         Grade::Fail, "roll rms 12.0°", Outcome::AsIntended},
        {"a 16° bank estimated 12° short", [] { return withServos(banked(12.0)); },
         "sustained bank in turn", Grade::Fail, "roll error mean -12.0°", Outcome::AsIntended},
        {"a 16° bank estimated 3° short", [] { return withServos(banked(3.0)); },
         "sustained bank in turn", Grade::Pass, "roll error mean -3.0°", Outcome::AsIntended},
        {"a fault is reported with what it did", base, "fault at 6.0 s: i2c-1@0x77 silent",
         Grade::Warn, "barometer unchanged in 100%", Outcome::AsIntended},
        {"a cleared fault is no news", base, "fault at 8.0 s", std::nullopt, "",
         Outcome::AsIntended},
        {"no faults", [] { return withServos(banked(0.0)); }, "faults: none", Grade::Pass, "",
         Outcome::AsIntended},
        {"the program ended before the run's end",
         [&] {
             Synthetic s = base();
             s.facts.programEnded = true;
             // The scenario says nothing of an exit, so ending by itself counts as EndedEarly.
             // With an expect line the same status is a pass.
             s.facts.exitStatus = 1;
             return s;
         },
         "program", Grade::Fail, "exit status 1 before the run's end", Outcome::EndedEarly},
        {"a run stopped by a signal",
         [&] {
             Synthetic s = base();
             s.facts.stoppedBySignal = 2;
             // Longer than the 10 s flown, so the check can say how much of the plan was cut off.
             // Being stopped from outside is a warning and not an early end.
             s.facts.plannedS = 60.0;
             return s;
         },
         "run: stopped by SIGINT", Grade::Warn, "after 10.0 s of 60.0 s", Outcome::AsIntended},
        {"a start that must fail failed",
         [&] { return expecting(base(), "expect exit=1\n", true, 1); }, "program", Grade::Pass,
         "as the scenario expects", Outcome::AsIntended},
        {"a start that must fail flies nothing to judge",
         [&] { return expecting(base(), "expect exit=1\n", true, 1); }, "attitude loop",
         std::nullopt, "", Outcome::AsIntended},
        {"a start that must fail ran on",
         [&] { return expecting(base(), "expect exit=1\n", false, 0); }, "program", Grade::Fail,
         "ran on", Outcome::NotAsExpected},
        {"a start that must fail ended otherwise",
         [&] { return expecting(base(), "expect exit=1\n", true, 0); }, "program", Grade::Fail,
         "ended with exit status 0; the scenario expects 1", Outcome::NotAsExpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Synthetic s = c.build();
        const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
        EXPECT_EQ(r.outcome, c.outcome);
        const Verdict::Check* found = findCheck(r, c.check);
        if (!c.grade) {
            // The message is evaluated only if the expectation fails, and then found is not null,
            // so reading it is valid.
            EXPECT_EQ(found, nullptr) << found->what;
            continue;
        }
        // Fatal, since the lines below read through the pointer; a missing check ends the test and
        // skips the remaining cases.
        ASSERT_NE(found, nullptr) << r.verdict.format();
        EXPECT_EQ(found->grade, *c.grade) << found->what;
        EXPECT_NE(found->what.find(c.figure), std::string::npos) << found->what;
    }
}

TEST(RunSummaryTest, TheSummaryOpensWithTheVerdictAndItsLimits) {
    Synthetic s = withServos(make(1.0, 1.0 / 130.0, true));
    // One failing check is enough to make the headline FAIL, though others pass or warn.
    s.facts.outputMax[0] = 3684.0;
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    const std::string text = RunSummary::format(r, s.facts);
    const std::string opening = "=== halvane-sim summary ===\nverdict: FAIL (";
    ASSERT_EQ(text.compare(0, opening.size(), opening), 0) << text;
    EXPECT_NE(text.find("\n  fail  outputs: 0 elevator 1000 to 3684 µs  [pass: 1000 to 2000 µs; "
                        "warn: 900 to 2100 µs]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  warn  fault at 6.0 s"), std::string::npos) << text;
    // Every check of the block, and only those, between the headline and the rest.
    const size_t first = text.find('\n', opening.size()) + 1;
    // This newline closes the last check's line, as the scenario line follows directly.
    const size_t end = text.find("\nscenario ");
    size_t lines = 0;
    // Steps from one line start to the next. The start after the last check is end + 1, which
    // stops the loop, so a blank or extra line in the block would upset the count.
    for (size_t at = first; at <= end; at = text.find('\n', at) + 1) {
        ++lines;
    }
    EXPECT_EQ(lines, r.verdict.checks().size());
}

// The stretches in which the control pass logged the failsafe's inputs, on the truth's time; a
// pilot with the motor off and the sticks centred in stabilised mode (1900) is not one.
TEST(RunSummaryTest, SaysWhenTheFailsafeWasOn) {
    Synthetic s = make(1.0, 1.0 / 130.0, true);
    for (auto& row : s.logs.control) {
        const double tsum = row[RunLogs::kCtlTsum];
        // In attitude time; with the offset of 1 s these become 3 s to 5 s and 9 s to the end on
        // the truth's clock.
        const bool failsafe = (tsum >= 2.0 && tsum < 4.0) || tsum >= 8.0;
        row[RunLogs::kCtlRc0] = row[RunLogs::kCtlRc1] = row[RunLogs::kCtlRc3] =
            row[RunLogs::kCtlRc5] = 1500;
        row[RunLogs::kCtlRc2] = 1090;
        // The one channel that differs between the two kinds of row: the failsafe leaves it at
        // 1500, the pilot in stabilised mode holds 1900.
        row[RunLogs::kCtlRc4] = failsafe ? 1500 : 1900;
    }
    const RunSummary r = RunSummary::compute(s.logs, s.scenario, s.facts);
    ASSERT_EQ(r.failsafe.size(), 2u);
    // Two control periods of slack, as a stretch can begin only at a logged line and its time is
    // rounded down to an attitude pass.
    EXPECT_NEAR(r.failsafe[0].fromS, 3.0, 0.02);
    EXPECT_NEAR(r.failsafe[0].toS, 5.0, 0.02);
    EXPECT_FALSE(r.failsafe[0].toEnd);
    EXPECT_NEAR(r.failsafe[1].fromS, 9.0, 0.02);
    EXPECT_TRUE(r.failsafe[1].toEnd);
    const std::string text = RunSummary::format(r, s.facts);
    EXPECT_NE(text.find("failsafe: on 3.0 s to 5.0 s, 9.0 s until the end\n"), std::string::npos)
        << text;

    // make leaves the channel columns at zero, which does not match the failsafe's inputs either.
    const Synthetic sticks = make(1.0, 1.0 / 130.0, true);
    const RunSummary none = RunSummary::compute(sticks.logs, sticks.scenario, sticks.facts);
    EXPECT_NE(RunSummary::format(none, sticks.facts).find("failsafe: never on\n"),
              std::string::npos);
}

}  // namespace
}  // namespace sim
