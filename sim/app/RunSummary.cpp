/*
 * Turns a run's logs and facts into figures, graded judgements and the printed summary.
 * RunSummary::compute first finds the offset that puts log time on the truth's clock, since the
 * error figures, the fault and signal notes and the failsafe spans use it; it then fills in the
 * outcome and calls judge last, which reads these results. Angles and rates stay in radians until
 * they are judged or printed in degrees. format prints what compute found and measures nothing
 * itself. estimateErrors takes the estimate through a callback, so the same sums can serve an
 * estimate other than the logged one.
 */
#include "sim/app/RunSummary.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace sim {

// Signals without a name here are given by number, so 9 becomes "signal 9".
std::string signalName(int signal) {
    if (signal == SIGINT) {
        return "SIGINT";
    }
    if (signal == SIGTERM) {
        return "SIGTERM";
    }
    if (signal == SIGHUP) {
        return "SIGHUP";
    }
    return "signal " + std::to_string(signal);
}

// Looks at what the scenario plans, not at which faults were applied in the run.
bool plansFailedWrites(const Scenario& scenario) {
    for (const Scenario::FaultEvent& f : scenario.faults) {
        if (f.fault == Fault::RefuseWrites) {
            return true;
        }
    }
    return false;
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 180.0 / kPi;

// Takes its own copy, so sorting leaves the caller's values in time order. The result is the
// nearest value that occurred, not an interpolated one.
double percentile(std::vector<double> v, double fraction) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    // Adding 0.5 rounds to the nearest index: for 101 values and 0.99 it is 99.5, cut to 99; min
    // keeps the index on the last value at most.
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(fraction * (v.size() - 1) + 0.5));
    return v[i];
}

// The format must hold exactly one conversion, for a double; text beyond 127 characters is cut.
std::string printf1(const char* format, double a) {
    char text[128];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// A run of neighbouring attitude-log columns that faultNote treats as one: count columns from
// first on. The attitude group, for one, covers kRoll to kRoll + 2.
struct Group {
    const char* name;
    int first;
    int count;
};
const Group kGroups[] = {
    {"primary IMU", RunLogs::kAccX, 9},   {"second IMU", RunLogs::kAccX2, 9},
    {"barometer", RunLogs::kPressure, 2}, {"satellite fix", RunLogs::kLatitude, 6},
    {"attitude", RunLogs::kRoll, 3},
};

// The inputs the control pass logs while it flies the failsafe, by control-log column.
bool failsafeInputs(const std::array<double, RunLogs::kControlColumns>& row) {
    constexpr double kMotorOffUs = 1090.0;
    constexpr double kCentredUs = 1500.0;  // also the mode switch, taken as stabilised
    // Exact comparison works because a double holds 1090 and 1500 exactly, so the logged numbers
    // parse back to the same values. All six inputs must match in the same line.
    return row[RunLogs::kCtlRc2] == kMotorOffUs && row[RunLogs::kCtlRc4] == kCentredUs &&
           row[RunLogs::kCtlRc0] == kCentredUs && row[RunLogs::kCtlRc1] == kCentredUs &&
           row[RunLogs::kCtlRc3] == kCentredUs && row[RunLogs::kCtlRc5] == kCentredUs;
}

}  // namespace

// Keeps running sums, so no line has to be stored. Errors come in radians, with roll already
// wrapped by the caller. The plain sums keep the sign and the squares do not: errors of 0.1 and
// -0.1 give a mean of 0 but an rms of 0.1.
void RunSummary::Errors::add(double rollError, double pitchError, double trueRoll) {
    ++lines;
    rollSq += rollError * rollError;
    pitchSq += pitchError * pitchError;
    rollSum += rollError;
    pitchSum += pitchError;
    rollWorst = std::max(rollWorst, std::fabs(rollError));
    pitchWorst = std::max(pitchWorst, std::fabs(pitchError));
    // Magnitude, so that left and right banks do not cancel in the mean.
    trueBankSum += std::fabs(trueRoll);
}
double RunSummary::Errors::rollRms() const {
    // With no lines the result is 0 rather than a division by zero; the other four figures do the
    // same.
    return lines ? std::sqrt(rollSq / lines) : 0.0;
}
double RunSummary::Errors::pitchRms() const {
    return lines ? std::sqrt(pitchSq / lines) : 0.0;
}
double RunSummary::Errors::rollMean() const {
    // Signed: a positive mean says the estimate lies above the truth.
    return lines ? rollSum / lines : 0.0;
}
double RunSummary::Errors::pitchMean() const {
    return lines ? pitchSum / lines : 0.0;
}
double RunSummary::Errors::trueBankMean() const {
    return lines ? trueBankSum / lines : 0.0;
}

// Finds the offset from log time to truth time by sliding the logged gyroscope rates along the
// true rates and keeping the offset with the least sum of squared differences. It looks within
// window seconds either side of guess. When there is too little data or motion it returns guess,
// with fitted false.
double RunSummary::alignByRates(const RunLogs& logs, double guess, double window, bool& fitted) {
    fitted = false;
    if (logs.attitude.size() < 50 || logs.truth.size() < 50) {
        return guess;
    }
    // Enough motion to tell offsets apart?
    double mean = 0.0;
    double spread = 0.0;
    for (const auto& s : logs.truth) {
        mean += s.p;
    }
    mean /= logs.truth.size();
    double peak = 0.0;
    for (const auto& s : logs.truth) {
        spread += (s.p - mean) * (s.p - mean);
        peak = std::max({peak, std::fabs(s.p), std::fabs(s.q), std::fabs(s.r)});
    }
    // Below 0.2 rad/s on all three axes the offsets would fit about equally well, so the guess is
    // kept.
    if (peak < 0.2) {
        return guess;
    }
    (void)spread;
    // Only the lines with motion, thinned to keep the search quick.
    std::vector<size_t> lines;
    // Lines are picked by position alone. 30000 lines give a stride of 5 and so 6000 lines to
    // search; below 12000 the stride is 1 and each line is kept.
    const size_t stride = std::max<size_t>(1, logs.attitude.size() / 6000);
    for (size_t i = 0; i < logs.attitude.size(); i += stride) {
        lines.push_back(i);
    }
    double best = guess;
    double bestCost = -1.0;
    // The 0.25 s window that compute passes gives about 501 offsets, 1 ms apart. The 1e-9 keeps
    // rounding in the repeated additions from dropping the last one.
    for (double offset = guess - window; offset <= guess + window + 1e-9; offset += 0.001) {
        double cost = 0.0;
        for (size_t i : lines) {
            const auto& row = logs.attitude[i];
            // truthAt clamps to its ends, so a line shifted past them is still compared, with the
            // first or last sample. The cost thus sums over the same lines for each offset and the
            // sums can be compared directly.
            const RunLogs::TruthSample t = logs.truthAt(row[RunLogs::kTsum] + offset);
            const double dx = row[RunLogs::kGyrX] - t.p;
            const double dy = row[RunLogs::kGyrX + 1] - t.q;
            const double dz = row[RunLogs::kGyrX + 2] - t.r;
            cost += dx * dx + dy * dy + dz * dz;
        }
        // A negative bestCost marks that nothing has been tried yet. On a tie the earlier offset
        // stays.
        if (bestCost < 0.0 || cost < bestCost) {
            bestCost = cost;
            best = offset;
        }
    }
    fitted = true;
    return best;
}

// Sums the errors of an estimate over the whole flight, by phase and in sustained banks. The
// callback runs once for each attitude line, in rising order from 0, so it may carry state from
// one line to the next. It must set roll and pitch in radians; what it leaves alone counts as 0.
RunSummary::EstimateErrors RunSummary::estimateErrors(
    const RunLogs& logs, const Scenario& scenario, double truthOffsetS,
    const std::function<void(size_t line, double& roll, double& pitch)>& estimate) {
    EstimateErrors e;
    std::map<std::string, Errors> phases;
    std::map<std::string, Errors> banked;
    for (size_t i = 0; i < logs.attitude.size(); ++i) {
        const double t = logs.attitude[i][RunLogs::kTsum] + truthOffsetS;
        const RunLogs::TruthSample truth = logs.truthAt(t);
        double roll = 0.0;
        double pitch = 0.0;
        estimate(i, roll, pitch);
        // Roll is compared across its wrap: an estimate of 3.1 against a truth of -3.1 is an error
        // of about -0.08, not 6.2. Pitch is a plain difference.
        const double rollError = wrapAngle(roll - truth.roll);
        const double pitchError = pitch - truth.pitch;
        const std::string phase = scenario.phaseAt(t);
        e.overall.add(rollError, pitchError, truth.roll);
        phases[phase].add(rollError, pitchError, truth.roll);
        // The truth, not the estimate, decides what is a sustained bank, so a poor estimate cannot
        // hide the lines in which it is poor. The roll rate limit leaves out rolling into and out
        // of the bank.
        if (std::fabs(truth.roll) >= kBankedRollRad &&
            std::fabs(truth.p) < kBankedRollRateRadPerS) {
            banked[phase].add(rollError, pitchError, truth.roll);
        }
    }
    // The maps sort by name, so the order flown is rebuilt from the scenario. A phase name used
    // twice appears once, at its first place, with the lines of both pooled.
    std::vector<std::string> order;
    for (const auto& p : scenario.phases) {
        if (std::find(order.begin(), order.end(), p.name) == order.end()) {
            order.push_back(p.name);
        }
    }
    // Lines with no phase name go first.
    if (phases.count("")) {
        order.insert(order.begin(), "");
    }
    for (const std::string& name : order) {
        // Names without lines are left out, so each entry in the two lists has at least one line.
        if (phases.count(name)) {
            e.byPhase.emplace_back(name, phases[name]);
        }
        if (banked.count(name)) {
            e.bankedByPhase.emplace_back(name, banked[name]);
        }
    }
    return e;
}

namespace {

// A phase's name in the summary; the lines before the first phase have none.
std::string phaseLabel(const std::string& name) {
    return name.empty() ? "(before phases)" : name;
}

const char* const kOutputNames[Airframe::kOutputCount] = {
    "0 elevator", "1 rudder", "2 left aileron", "3 right aileron", "4", "5", "6 motor"};

// When the event i of a kind ends: at the first later one that ends it, else at the run's end.
template <typename Event, typename EndsIt>
double endOfEvent(const std::vector<Event>& events, size_t i, double runEndS, EndsIt endsIt) {
    // Starts after i, so an event cannot end itself. The events must be in time order for the
    // first match to be the earliest end.
    for (size_t j = i + 1; j < events.size(); ++j) {
        if (endsIt(events[j])) {
            return events[j].timeS;
        }
    }
    return runEndS;
}

// ", GROUP zero in 40%": said of a group when it held in a tenth of the lines or more.
std::string shareNote(const char* group, const char* what, long count, long lines) {
    // Whole-number test for a tenth: 9 of 100 gives 90 < 100 and no note, 10 of 100 gives "10%".
    // lines must be above 0, which faultNote checks before it calls.
    if (count * 10 < lines) {
        return "";
    }
    return std::string(", ") + group + what + printf1("%.0f%%", 100.0 * count / lines);
}

// Attitude loop: rate from the time column over the lines, periods from its steps.
RunSummary::Periods attitudePeriods(const RunLogs& logs) {
    RunSummary::Periods p;
    p.lines = static_cast<long>(logs.attitude.size());
    // One period needs two lines; with fewer, the count is the one figure set.
    if (logs.attitude.size() < 2) {
        return p;
    }
    std::vector<double> periods;
    for (size_t i = 1; i < logs.attitude.size(); ++i) {
        periods.push_back(
            (logs.attitude[i][RunLogs::kTsum] - logs.attitude[i - 1][RunLogs::kTsum]) * 1000.0);
    }
    p.spanS = logs.attitude.back()[RunLogs::kTsum] - logs.attitude[0][RunLogs::kTsum];
    // Counts periods, not lines: 101 lines over 1 s are 100 periods and so 100 Hz. A span of zero
    // gives a rate of 0.
    p.rateHz = p.spanS > 0.0 ? periods.size() / p.spanS : 0.0;
    p.p50ms = percentile(periods, 0.50);
    p.p90ms = percentile(periods, 0.90);
    p.p99ms = percentile(periods, 0.99);
    p.maxMs = *std::max_element(periods.begin(), periods.end());
    // Long is relative to this run's own median, so p50ms must be set first: with a median of 5
    // ms, periods over 10 ms count.
    p.longPeriods = static_cast<long>(
        std::count_if(periods.begin(), periods.end(), [&](double v) { return v > 2.0 * p.p50ms; }));
    return p;
}

// Control loop: lines per second of the attitude loop's time.
void countControlLines(const RunLogs& logs, RunSummary& s) {
    s.controlLines = static_cast<long>(logs.control.size());
    long timed = 0;
    double firstTimed = 0.0;
    for (const auto& row : logs.control) {
        // The control log carries the attitude loop's time, so a line at zero or below has no
        // usable time. It is counted apart and kept out of the rate.
        if (row[RunLogs::kCtlTsum] <= 0.0) {
            ++s.controlLinesBeforeAttitude;
            continue;
        }
        if (timed++ == 0) {
            firstTimed = row[RunLogs::kCtlTsum];
        }
        // Overwritten by each timed line, so it ends as the time from the first to the last of
        // them.
        s.controlSpanS = row[RunLogs::kCtlTsum] - firstTimed;
    }
    if (s.controlSpanS > 0.0) {
        // A span above zero means at least two timed lines, so the rate is above zero and the
        // division below holds. For example, 51 lines over 1 s are 50 Hz and 20 ms.
        s.controlRateHz = (timed - 1) / s.controlSpanS;
        s.controlPeriodMs = 1000.0 / s.controlRateHz;
    }
}

// A fault lasts until the next fault on the same device, else to the run's end.
std::string faultNote(const RunLogs& logs, const RunFacts& facts, size_t i, double truthOffsetS) {
    const Scenario::FaultEvent& f = facts.faultsApplied[i];
    // Any later event on the same device ends this one, a clearing included; faults on other
    // devices do not.
    const double end =
        endOfEvent(facts.faultsApplied, i, facts.durationS,
                   [&](const Scenario::FaultEvent& e) { return e.device == f.device; });
    std::string note = printf1("%.1f s: ", f.timeS) + f.device + " " + Scenario::faultName(f.fault);
    if (f.errnoValue) {
        note += " errno " + std::to_string(f.errnoValue);
    }
    if (f.fault == Fault::None) {
        return note + " (cleared)";
    }
    long lines = 0;
    std::vector<long> zero(std::size(kGroups), 0);
    std::vector<long> frozen(std::size(kGroups), 0);
    const std::array<double, RunLogs::kAttitudeColumns>* previous = nullptr;
    for (const auto& row : logs.attitude) {
        const double t = row[RunLogs::kTsum] + truthOffsetS;
        // The end is left out, so a line at the moment one fault replaces another counts for the
        // later one alone.
        if (t >= f.timeS && t < end) {
            ++lines;
            for (size_t g = 0; g < std::size(kGroups); ++g) {
                bool allZero = true;
                // The log's first line has nothing before it, so it cannot count as unchanged.
                bool same = previous != nullptr;
                for (int c = kGroups[g].first; c < kGroups[g].first + kGroups[g].count; ++c) {
                    allZero = allZero && row[c] == 0.0;
                    same = same && (*previous)[c] == row[c];
                }
                zero[g] += allZero;
                // A group that is all zero counts as zero and not as unchanged too, so a line adds
                // to one share at most in each group.
                frozen[g] += same && !allZero;
            }
        }
        // Moves on for lines outside the fault as well, so the first line within it is compared
        // with the last one before it.
        previous = &row;
    }
    note += printf1(" until %.1f s: ", end) + std::to_string(lines) + " attitude lines";
    for (size_t g = 0; g < std::size(kGroups) && lines > 0; ++g) {
        note += shareNote(kGroups[g].name, " zero in ", zero[g], lines);
        note += shareNote(kGroups[g].name, " unchanged in ", frozen[g], lines);
    }
    return note;
}

// A lost signal lasts until it is back, else to the run's end.
std::string signalNote(const RunLogs& logs, const RunFacts& facts, size_t i, double truthOffsetS) {
    const Scenario::SignalEvent& change = facts.signalChanges[i];
    std::string note =
        printf1("%.1f s: RC signal ", change.timeS) + (change.present ? "back" : "lost");
    // A signal that came back has no span of its own to measure, so its note ends here.
    if (change.present) {
        return note;
    }
    const double end = endOfEvent(facts.signalChanges, i, facts.durationS,
                                  [](const Scenario::SignalEvent& e) { return e.present; });
    // What the RC input gave the control thread meanwhile: its six channels as logged.
    const int rcColumns[] = {RunLogs::kCtlRc0, RunLogs::kCtlRc1, RunLogs::kCtlRc2,
                             RunLogs::kCtlRc3, RunLogs::kCtlRc4, RunLogs::kCtlRc5};
    long lines = 0;
    long unchanged = 0;
    const std::array<double, RunLogs::kControlColumns>* previous = nullptr;
    for (const auto& row : logs.control) {
        const double t = row[RunLogs::kCtlTsum] + truthOffsetS;
        // Start-up lines, with no attitude time yet, are left out. The offset alone could
        // otherwise place them within the loss.
        if (row[RunLogs::kCtlTsum] > 0.0 && t >= change.timeS && t < end) {
            ++lines;
            bool same = previous != nullptr;
            for (int c : rcColumns) {
                // All six channels must repeat the previous line exactly; one that moves makes the
                // line count as changed.
                same = same && (*previous)[c] == row[c];
            }
            unchanged += same;
        }
        previous = &row;
    }
    note += printf1(" until %.1f s: ", end) + std::to_string(lines) + " control lines";
    if (lines > 0) {
        note += ", RC channels unchanged in " + printf1("%.0f%%", 100.0 * unchanged / lines);
    }
    return note;
}

// Joins consecutive control lines with the failsafe inputs into spans, in truth time. toEnd
// doubles as the mark of a span still open: it is set on opening, cleared by the first line
// without those inputs, and stays set if the log ends first.
std::vector<RunSummary::Span> failsafeSpans(const RunLogs& logs, double truthOffsetS) {
    std::vector<RunSummary::Span> spans;
    for (const auto& row : logs.control) {
        const double t = row[RunLogs::kCtlTsum] + truthOffsetS;
        const bool on = failsafeInputs(row);
        if (on && (spans.empty() || !spans.back().toEnd)) {
            spans.push_back({t, t, true});
        } else if (on) {
            spans.back().toS = t;
        } else if (!spans.empty() && spans.back().toEnd) {
            // The span ends at the first line without the failsafe: on at 10.00 and 10.02 and off
            // at 10.04 gives 10.00 to 10.04.
            spans.back().toS = t;
            spans.back().toEnd = false;
        }
    }
    return spans;
}

// With an expected exit, only ending with that very status is as intended. Without one, an end of
// the program before the run's end is EndedEarly, even with status 0.
RunSummary::Outcome outcomeOf(const Scenario& scenario, const RunFacts& facts) {
    if (scenario.expectedExit) {
        return facts.programEnded && facts.exitStatus == *scenario.expectedExit
                   ? RunSummary::Outcome::AsIntended
                   : RunSummary::Outcome::NotAsExpected;
    }
    return facts.programEnded ? RunSummary::Outcome::EndedEarly : RunSummary::Outcome::AsIntended;
}

using Grade = Verdict::Grade;

// The program's end against what the scenario intends.
void judgeProgram(Verdict& v, const RunSummary& s, const Scenario& scenario,
                  const RunFacts& facts) {
    char what[256];
    if (!scenario.expectedExit) {
        if (facts.programEnded) {
            std::snprintf(what, sizeof what,
                          "program: ended with exit status %d before the run's end",
                          facts.exitStatus);
        } else {
            std::snprintf(what, sizeof what, "program: running until stopped, as intended");
        }
        v.add(facts.programEnded ? Grade::Fail : Grade::Pass, what);
        return;
    }
    // With an exit expected, outcomeOf gives AsIntended only for an end with that status, so the
    // two branches below are a wrong status and no end at all. s.outcome must be set before this
    // is called.
    if (s.outcome == RunSummary::Outcome::AsIntended) {
        std::snprintf(what, sizeof what,
                      "program: ended with exit status %d, as the scenario expects",
                      facts.exitStatus);
    } else if (facts.programEnded) {
        std::snprintf(what, sizeof what,
                      "program: ended with exit status %d; the scenario expects %d",
                      facts.exitStatus, *scenario.expectedExit);
    } else {
        std::snprintf(what, sizeof what,
                      "program: ran on; the scenario expects it to end with exit status %d",
                      *scenario.expectedExit);
    }
    v.add(s.outcome == RunSummary::Outcome::AsIntended ? Grade::Pass : Grade::Fail, what);
}

void judgeLoops(Verdict& v, const RunSummary& s) {
    char what[256];
    char limits[256];
    std::snprintf(limits, sizeof limits,
                  "pass: %.0f Hz and p99 %.0f ms or better; warn: %.0f Hz, %.0f ms",
                  RunSummary::kAttitudeRatePassHz, RunSummary::kAttitudeP99PassMs,
                  RunSummary::kAttitudeRateWarnHz, RunSummary::kAttitudeP99WarnMs);
    // A single line has no period, so it is treated like an empty log.
    if (s.attitude.lines < 2) {
        v.add(Grade::Fail, "attitude loop: no passes logged", limits);
    } else {
        std::snprintf(what, sizeof what, "attitude loop: %.1f Hz, period p99 %.2f ms",
                      s.attitude.rateHz, s.attitude.p99ms);
        // The rate and the p99 period are graded apart and the worse grade stands, so a good
        // average does not cover up long gaps.
        v.add(Verdict::worse(Verdict::atLeast(s.attitude.rateHz, RunSummary::kAttitudeRatePassHz,
                                              RunSummary::kAttitudeRateWarnHz),
                             Verdict::atMost(s.attitude.p99ms, RunSummary::kAttitudeP99PassMs,
                                             RunSummary::kAttitudeP99WarnMs)),
              what, limits);
    }
    std::snprintf(limits, sizeof limits, "pass: %.0f Hz or more; warn: %.0f Hz",
                  RunSummary::kControlRatePassHz, RunSummary::kControlRateWarnHz);
    std::snprintf(what, sizeof what, "control loop: %.1f Hz", s.controlRateHz);
    v.add(Verdict::atLeast(s.controlRateHz, RunSummary::kControlRatePassHz,
                           RunSummary::kControlRateWarnHz),
          what, limits);
}

// By phase, and in the sustained banks long enough to judge.
void judgeEstimate(Verdict& v, const RunSummary& s, const RunLogs& logs) {
    constexpr double kPassDeg = RunSummary::kErrorPassDeg;
    constexpr double kWarnDeg = RunSummary::kErrorWarnDeg;
    char what[256];
    char limits[256];
    std::snprintf(limits, sizeof limits, "pass: rms %.0f° or less; warn: %.0f°", kPassDeg,
                  kWarnDeg);
    if (logs.truth.empty() || s.byPhase.empty()) {
        v.add(Grade::Fail, "estimate against truth: nothing to compare", limits);
    }
    for (const auto& [name, e] : s.byPhase) {
        // The worse of the two axes sets the grade, while the text gives both.
        const double worst = std::max(e.rollRms(), e.pitchRms()) * kRadToDeg;
        std::snprintf(
            what, sizeof what, "estimate in %s: roll rms %.1f°, pitch rms %.1f° (%ld lines)",
            phaseLabel(name).c_str(), e.rollRms() * kRadToDeg, e.pitchRms() * kRadToDeg, e.lines);
        v.add(Verdict::atMost(worst, kPassDeg, kWarnDeg), what, limits);
    }
    std::snprintf(limits, sizeof limits,
                  "pass: mean roll error %.0f° or less; warn: %.0f°; banks of %ld lines or "
                  "more",
                  kPassDeg, kWarnDeg, RunSummary::kBankJudgedLines);
    for (const auto& [name, e] : s.bankedByPhase) {
        // Banks this short get no grade, though formatEstimate still lists them.
        if (e.lines < RunSummary::kBankJudgedLines) {
            continue;
        }
        std::snprintf(
            what, sizeof what, "sustained bank in %s: %.1f° true bank, roll error mean %.1f°",
            phaseLabel(name).c_str(), e.trueBankMean() * kRadToDeg, e.rollMean() * kRadToDeg);
        // Graded on the mean, where a steady lean away from the truth remains while scatter to
        // both sides averages out. The sign is dropped for the grade and kept in the text.
        v.add(Verdict::atMost(std::fabs(e.rollMean()) * kRadToDeg, kPassDeg, kWarnDeg), what,
              limits);
    }
}

// Every output that carried pulses, its least and greatest width within the servos' range.
void judgeOutputs(Verdict& v, const RunFacts& facts) {
    char limits[256];
    std::snprintf(limits, sizeof limits, "pass: %.0f to %.0f µs; warn: %.0f to %.0f µs",
                  RunSummary::kServoPassLowUs, RunSummary::kServoPassHighUs,
                  RunSummary::kServoWarnLowUs, RunSummary::kServoWarnHighUs);
    Grade outputs = Grade::Pass;
    std::string seen;
    double low = 0.0;
    double high = 0.0;
    for (int i = 0; i < Airframe::kOutputCount; ++i) {
        if (facts.outputMax[i] <= 0.0) {
            continue;  // never carried pulses
        }
        // The least width is held against the low limits and the greatest against the high ones;
        // the worse of the two is the output's grade.
        const Grade g =
            Verdict::worse(Verdict::atLeast(facts.outputMin[i], RunSummary::kServoPassLowUs,
                                            RunSummary::kServoWarnLowUs),
                           Verdict::atMost(facts.outputMax[i], RunSummary::kServoPassHighUs,
                                           RunSummary::kServoWarnHighUs));
        // Only outputs that miss the pass range are named in the verdict.
        if (g != Grade::Pass) {
            char one[96];
            std::snprintf(one, sizeof one, "%s%s %.0f to %.0f µs", seen.empty() ? "" : ", ",
                          kOutputNames[i], facts.outputMin[i], facts.outputMax[i]);
            seen += one;
        }
        // high still being 0 marks the first output with pulses, whose minimum is taken as it is;
        // min with the starting 0 would stay at 0. This line must therefore come before high is
        // updated.
        low = high > 0.0 ? std::min(low, facts.outputMin[i]) : facts.outputMin[i];
        high = std::max(high, facts.outputMax[i]);
        outputs = Verdict::worse(outputs, g);
    }
    // No output got past the check for pulses, so there are no widths to judge.
    if (high <= 0.0) {
        v.add(Grade::Fail, "outputs: no pulses on any output", limits);
    } else if (seen.empty()) {
        char what[256];
        std::snprintf(what, sizeof what, "outputs: all within %.0f to %.0f µs", low, high);
        v.add(outputs, what, limits);
    } else {
        v.add(outputs, "outputs: " + seen, limits);
    }
}

// The notes hold the faults in the order applied, then the signal changes; a fault cleared or
// a signal come back is no news for the pilot.
void judgeFaults(Verdict& v, const RunSummary& s, const RunFacts& facts) {
    bool anyFault = false;
    for (size_t i = 0; i < s.faultNotes.size(); ++i) {
        // The position in faultNotes tells which list a note belongs to. With two faults applied,
        // notes 0 and 1 are faults and note 2 is signalChanges[0]. compute must keep adding one
        // note for each event, in this order.
        const bool cleared = i < facts.faultsApplied.size()
                                 ? facts.faultsApplied[i].fault == Fault::None
                                 : facts.signalChanges[i - facts.faultsApplied.size()].present;
        if (!cleared) {
            v.add(Grade::Warn, "fault at " + s.faultNotes[i]);
            anyFault = true;
        }
    }
    if (!anyFault) {
        v.add(Grade::Pass, "faults: none");
    }
}

// A log that lost lines fails the run, planned or not: what it holds is not the whole
// flight. (Whether the run went as the scenario intends is the exit status's to say.)
void judgeLogs(Verdict& v, const RunFacts& facts) {
    for (const LogLoss& loss : facts.logLosses) {
        char what[512];
        // A negative againS stands for a log that was not written again.
        if (loss.againS >= 0.0) {
            std::snprintf(what, sizeof what,
                          "log: %s stopped at %.1f s (%s), written again from %.1f s",
                          loss.path.c_str(), loss.fromS, std::strerror(loss.error), loss.againS);
        } else {
            std::snprintf(what, sizeof what, "log: %s stopped at %.1f s (%s) and never resumed",
                          loss.path.c_str(), loss.fromS, std::strerror(loss.error));
        }
        v.add(Grade::Fail, what);
    }
}

// Every formatted line of the summary goes through one buffer, wide enough for the longest.
class Lines {
  public:
    // Keeps a reference, so the stream must outlive this object.
    explicit Lines(std::ostream& out) : out(out) {}
    // The object itself counts as argument 1, so the format is argument 2 and the values start at
    // 3. With the attribute, the compiler can check the values against the format.
    __attribute__((format(printf, 2, 3))) void print(const char* format, ...) {
        va_list values;
        va_start(values, format);
        // vsnprintf stops at the buffer's size, so a longer line is cut at 511 bytes rather than
        // written past the end.
        std::vsnprintf(line, sizeof line, format, values);
        va_end(values);
        out << line;
    }

  private:
    std::ostream& out;
    char line[512];
};

void formatRun(std::ostream& out, const RunFacts& f) {
    Lines lines(out);
    lines.print("scenario %s, board %d, seed %u, %.1f s\n", f.scenarioName.c_str(), f.board, f.seed,
                f.durationS);
    // Zero means no signal stopped the run. Otherwise durationS is the time reached and plannedS
    // the time intended.
    if (f.stoppedBySignal != 0) {
        lines.print("run: stopped by %s after %.1f s of %.1f s\n",
                    signalName(f.stoppedBySignal).c_str(), f.durationS, f.plannedS);
    }
    if (f.programEnded) {
        out << "program: ended with exit status " << f.exitStatus << "\n";
    } else {
        out << "program: running until stopped\n";
    }
}

void formatLoops(std::ostream& out, const RunSummary& s) {
    Lines lines(out);
    // The figures stand as attitudePeriods and countControlLines left them, so a log too short to
    // measure is still printed.
    lines.print(
        "attitude loop: %ld lines over %.2f s of its time column, %.1f Hz; period p50 "
        "%.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms; %ld over twice p50\n",
        s.attitude.lines, s.attitude.spanS, s.attitude.rateHz, s.attitude.p50ms, s.attitude.p90ms,
        s.attitude.p99ms, s.attitude.maxMs, s.attitude.longPeriods);
    lines.print(
        "control loop: %ld lines (%ld during start-up), %.1f Hz over %.2f s of the "
        "attitude time, mean period %.2f ms (its log has no time of its own, so no "
        "spread)\n",
        s.controlLines, s.controlLinesBeforeAttitude, s.controlRateHz, s.controlSpanS,
        s.controlPeriodMs);
}

void formatEstimate(std::ostream& out, const RunSummary& s) {
    Lines lines(out);
    // Says where the offset came from: offsetFromRates is false when alignByRates fell back to its
    // guess.
    lines.print("estimate against truth (log time + %.3f s, %s):\n", s.truthOffsetS,
                s.offsetFromRates ? "fitted on the rates" : "from the first line");
    auto errors = [&](const std::string& name, const RunSummary::Errors& e) {
        lines.print(
            "  %-16s %6ld lines  roll rms %6.2f° worst %6.2f°  pitch rms %6.2f° "
            "worst %6.2f°\n",
            name.c_str(), e.lines, e.rollRms() * kRadToDeg, e.rollWorst * kRadToDeg,
            e.pitchRms() * kRadToDeg, e.pitchWorst * kRadToDeg);
    };
    errors("all", s.overall);
    for (const auto& [name, e] : s.byPhase) {
        errors(phaseLabel(name), e);
    }
    // The heading has no line end of its own; the next statement closes it, either with " none
    // flown" or with a bare line break before the rows.
    lines.print("estimate in sustained banks (true |roll| >= %.0f°, |p| < %.0f°/s), by phase:",
                RunSummary::kBankedRollRad * kRadToDeg,
                RunSummary::kBankedRollRateRadPerS * kRadToDeg);
    out << (s.bankedByPhase.empty() ? " none flown\n" : "\n");
    for (const auto& [name, e] : s.bankedByPhase) {
        lines.print(
            "  %-16s %6ld lines  true bank %5.1f°  roll error mean %6.2f° rms %6.2f° "
            "worst %6.2f°  pitch error mean %6.2f° rms %6.2f°\n",
            phaseLabel(name).c_str(), e.lines, e.trueBankMean() * kRadToDeg,
            e.rollMean() * kRadToDeg, e.rollRms() * kRadToDeg, e.rollWorst * kRadToDeg,
            e.pitchMean() * kRadToDeg, e.pitchRms() * kRadToDeg);
    }
}

void formatOutputs(std::ostream& out, const RunFacts& f) {
    Lines lines(out);
    out << "outputs (µs, min/max/last over " << f.servoReads << " reads):\n";
    // Lists outputs that never carried pulses too, which judgeOutputs passes over.
    for (int i = 0; i < Airframe::kOutputCount; ++i) {
        lines.print("  %-16s %7.1f %7.1f %7.1f\n", kOutputNames[i], f.outputMin[i], f.outputMax[i],
                    f.outputLast[i]);
    }
}

// The faults and signal changes, the failsafe's spans and the airframe's late steps.
void formatEvents(std::ostream& out, const RunSummary& s, const RunFacts& f) {
    out << "faults:";
    if (s.faultNotes.empty()) {
        out << " none\n";
    } else {
        out << "\n";
        for (const std::string& note : s.faultNotes) {
            out << "  " << note << "\n";
        }
    }
    out << "failsafe:";
    if (s.failsafe.empty()) {
        out << " never on\n";
    }
    for (size_t i = 0; i < s.failsafe.size(); ++i) {
        const RunSummary::Span& span = s.failsafe[i];
        // Spans share one line: " on " before the first, a comma before the others and a line
        // break after the last, as in " on 10.0 s to 12.5 s, 40.0 s until the end".
        out << (i == 0 ? " on " : ", ") << printf1("%.1f s", span.fromS)
            << (span.toEnd ? " until the end" : printf1(" to %.1f s", span.toS))
            << (i + 1 == s.failsafe.size() ? "\n" : "");
    }
    // Late steps are mentioned only when there were some.
    if (f.lateSteps > 0) {
        out << "airframe: " << f.lateSteps << " steps ran late (caught up)\n";
    }
}

}  // namespace

RunSummary RunSummary::compute(const RunLogs& logs, const Scenario& scenario,
                               const RunFacts& facts) {
    RunSummary s;
    s.attitude = attitudePeriods(logs);
    countControlLines(logs, s);

    // Estimate against truth.
    const double guess = facts.firstAttitudeLineS >= 0.0 ? facts.firstAttitudeLineS : 0.0;
    // The search covers 0.25 s either side of the guess. This must come before the steps below,
    // which take the offset to place log lines in truth time.
    s.truthOffsetS = alignByRates(logs, guess, 0.25, s.offsetFromRates);
    // The callback hands over the logged roll and pitch, so these are the errors of the estimate
    // the program itself wrote.
    EstimateErrors estimate =
        estimateErrors(logs, scenario, s.truthOffsetS, [&](size_t i, double& roll, double& pitch) {
            roll = logs.attitude[i][RunLogs::kRoll];
            pitch = logs.attitude[i][RunLogs::kPitch];
        });
    s.overall = estimate.overall;
    // estimate is not read again after this, so its lists are moved rather than copied.
    s.byPhase = std::move(estimate.byPhase);
    s.bankedByPhase = std::move(estimate.bankedByPhase);

    // What the logs did while each fault lasted, then while the RC signal was away.
    for (size_t i = 0; i < facts.faultsApplied.size(); ++i) {
        s.faultNotes.push_back(faultNote(logs, facts, i, s.truthOffsetS));
    }
    // Must follow the faults: judgeFaults tells the two kinds apart by their position in
    // faultNotes.
    for (size_t i = 0; i < facts.signalChanges.size(); ++i) {
        s.faultNotes.push_back(signalNote(logs, facts, i, s.truthOffsetS));
    }
    s.failsafe = failsafeSpans(logs, s.truthOffsetS);
    s.outcome = outcomeOf(scenario, facts);
    // Last, as judge reads the loops, errors, notes and outcome filled in above.
    s.verdict = judge(s, logs, scenario, facts);
    return s;
}

// Gathers the grades in the order in which they are added: program, early stop, loops, estimate,
// outputs, faults, logs. The static method takes s as computed so far and changes nothing in it.
Verdict RunSummary::judge(const RunSummary& s, const RunLogs& logs, const Scenario& scenario,
                          const RunFacts& facts) {
    Verdict v;
    judgeProgram(v, s, scenario, facts);
    // A run cut short by a signal is a warning by itself, not a failure; what was flown until then
    // is still judged below.
    if (facts.stoppedBySignal != 0) {
        char what[256];
        std::snprintf(what, sizeof what, "run: stopped by %s after %.1f s of %.1f s",
                      signalName(facts.stoppedBySignal).c_str(), facts.durationS, facts.plannedS);
        v.add(Grade::Warn, what);
    }
    // A start that is meant to fail flies nothing to judge.
    if (!scenario.expectedExit) {
        judgeLoops(v, s);
        judgeEstimate(v, s, logs);
        judgeOutputs(v, facts);
    }
    // Faults and lost log lines are judged even when the program was expected to end.
    judgeFaults(v, s, facts);
    judgeLogs(v, facts);
    return v;
}

// Puts the verdict first and the figures behind it after. It works from s and f alone, so the logs
// are not needed any more.
std::string RunSummary::format(const RunSummary& s, const RunFacts& f) {
    std::ostringstream out;
    out << "=== halvane-sim summary ===\n" << s.verdict.format();
    formatRun(out, f);
    formatLoops(out, s);
    formatEstimate(out, s);
    formatOutputs(out, f);
    formatEvents(out, s, f);
    out << "logs: " << f.attitudeLog << "\n      " << f.controlLog << "\n      " << f.truthLog
        << "\nsummary: " << f.summaryFile << "\n";
    // Without a hint the report line is left out.
    if (!f.reportHint.empty()) {
        out << "report: " << f.reportHint << "\n";
    }
    return out.str();
}

}  // namespace sim
