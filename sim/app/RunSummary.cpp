#include "sim/app/RunSummary.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>

namespace sim {

std::string signalName(int signal) {
    if (signal == SIGINT) {
        return "SIGINT";
    }
    if (signal == SIGTERM) {
        return "SIGTERM";
    }
    return "signal " + std::to_string(signal);
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 180.0 / kPi;

double wrap(double a) {
    while (a > kPi) {
        a -= 2.0 * kPi;
    }
    while (a < -kPi) {
        a += 2.0 * kPi;
    }
    return a;
}

double percentile(std::vector<double> v, double fraction) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(fraction * (v.size() - 1) + 0.5));
    return v[i];
}

std::string printf1(const char* format, double a) {
    char text[128];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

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
    return row[RunLogs::kCtlRc2] == kMotorOffUs && row[RunLogs::kCtlRc4] == kCentredUs &&
           row[RunLogs::kCtlRc0] == kCentredUs && row[RunLogs::kCtlRc1] == kCentredUs &&
           row[RunLogs::kCtlRc3] == kCentredUs && row[RunLogs::kCtlRc5] == kCentredUs;
}

}  // namespace

void RunSummary::Errors::add(double rollError, double pitchError, double trueRoll) {
    ++lines;
    rollSq += rollError * rollError;
    pitchSq += pitchError * pitchError;
    rollSum += rollError;
    pitchSum += pitchError;
    rollWorst = std::max(rollWorst, std::fabs(rollError));
    pitchWorst = std::max(pitchWorst, std::fabs(pitchError));
    trueBankSum += std::fabs(trueRoll);
}
double RunSummary::Errors::rollRms() const {
    return lines ? std::sqrt(rollSq / lines) : 0.0;
}
double RunSummary::Errors::pitchRms() const {
    return lines ? std::sqrt(pitchSq / lines) : 0.0;
}
double RunSummary::Errors::rollMean() const {
    return lines ? rollSum / lines : 0.0;
}
double RunSummary::Errors::pitchMean() const {
    return lines ? pitchSum / lines : 0.0;
}
double RunSummary::Errors::trueBankMean() const {
    return lines ? trueBankSum / lines : 0.0;
}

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
    if (peak < 0.2) {
        return guess;
    }
    (void)spread;
    // Only the lines with motion, thinned to keep the search quick.
    std::vector<size_t> lines;
    const size_t stride = std::max<size_t>(1, logs.attitude.size() / 6000);
    for (size_t i = 0; i < logs.attitude.size(); i += stride) {
        lines.push_back(i);
    }
    double best = guess;
    double bestCost = -1.0;
    for (double offset = guess - window; offset <= guess + window + 1e-9; offset += 0.001) {
        double cost = 0.0;
        for (size_t i : lines) {
            const auto& row = logs.attitude[i];
            const RunLogs::TruthSample t = logs.truthAt(row[RunLogs::kTsum] + offset);
            const double dx = row[RunLogs::kGyrX] - t.p;
            const double dy = row[RunLogs::kGyrX + 1] - t.q;
            const double dz = row[RunLogs::kGyrX + 2] - t.r;
            cost += dx * dx + dy * dy + dz * dz;
        }
        if (bestCost < 0.0 || cost < bestCost) {
            bestCost = cost;
            best = offset;
        }
    }
    fitted = true;
    return best;
}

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
        const double rollError = wrap(roll - truth.roll);
        const double pitchError = pitch - truth.pitch;
        const std::string phase = scenario.phaseAt(t);
        e.overall.add(rollError, pitchError, truth.roll);
        phases[phase].add(rollError, pitchError, truth.roll);
        if (std::fabs(truth.roll) >= kBankedRollRad &&
            std::fabs(truth.p) < kBankedRollRateRadPerS) {
            banked[phase].add(rollError, pitchError, truth.roll);
        }
    }
    std::vector<std::string> order;
    for (const auto& p : scenario.phases) {
        if (std::find(order.begin(), order.end(), p.name) == order.end()) {
            order.push_back(p.name);
        }
    }
    if (phases.count("")) {
        order.insert(order.begin(), "");
    }
    for (const std::string& name : order) {
        if (phases.count(name)) {
            e.byPhase.emplace_back(name, phases[name]);
        }
        if (banked.count(name)) {
            e.bankedByPhase.emplace_back(name, banked[name]);
        }
    }
    return e;
}

RunSummary RunSummary::compute(const RunLogs& logs, const Scenario& scenario,
                               const RunFacts& facts) {
    RunSummary s;

    // Attitude loop: rate from the time column over the lines, periods from its steps.
    s.attitude.lines = static_cast<long>(logs.attitude.size());
    if (logs.attitude.size() >= 2) {
        std::vector<double> periods;
        for (size_t i = 1; i < logs.attitude.size(); ++i) {
            periods.push_back(
                (logs.attitude[i][RunLogs::kTsum] - logs.attitude[i - 1][RunLogs::kTsum]) * 1000.0);
        }
        s.attitude.spanS = logs.attitude.back()[RunLogs::kTsum] - logs.attitude[0][RunLogs::kTsum];
        s.attitude.rateHz = s.attitude.spanS > 0.0 ? periods.size() / s.attitude.spanS : 0.0;
        s.attitude.p50ms = percentile(periods, 0.50);
        s.attitude.p90ms = percentile(periods, 0.90);
        s.attitude.p99ms = percentile(periods, 0.99);
        s.attitude.maxMs = *std::max_element(periods.begin(), periods.end());
        s.attitude.longPeriods = static_cast<long>(std::count_if(
            periods.begin(), periods.end(), [&](double v) { return v > 2.0 * s.attitude.p50ms; }));
    }

    // Control loop: lines per second of the attitude loop's time.
    s.controlLines = static_cast<long>(logs.control.size());
    long timed = 0;
    double firstTimed = 0.0;
    for (const auto& row : logs.control) {
        if (row[RunLogs::kCtlTsum] <= 0.0) {
            ++s.controlLinesBeforeAttitude;
            continue;
        }
        if (timed++ == 0) {
            firstTimed = row[RunLogs::kCtlTsum];
        }
        s.controlSpanS = row[RunLogs::kCtlTsum] - firstTimed;
    }
    if (s.controlSpanS > 0.0) {
        s.controlRateHz = (timed - 1) / s.controlSpanS;
        s.controlPeriodMs = 1000.0 / s.controlRateHz;
    }

    // Estimate against truth.
    const double guess = facts.firstAttitudeLineS >= 0.0 ? facts.firstAttitudeLineS : 0.0;
    s.truthOffsetS = alignByRates(logs, guess, 0.25, s.offsetFromRates);
    EstimateErrors estimate =
        estimateErrors(logs, scenario, s.truthOffsetS, [&](size_t i, double& roll, double& pitch) {
            roll = logs.attitude[i][RunLogs::kRoll];
            pitch = logs.attitude[i][RunLogs::kPitch];
        });
    s.overall = estimate.overall;
    s.byPhase = std::move(estimate.byPhase);
    s.bankedByPhase = std::move(estimate.bankedByPhase);

    // What the logs did while each fault lasted.
    for (size_t i = 0; i < facts.faultsApplied.size(); ++i) {
        const Scenario::FaultEvent& f = facts.faultsApplied[i];
        double end = facts.durationS;
        for (size_t j = i + 1; j < facts.faultsApplied.size(); ++j) {
            if (facts.faultsApplied[j].device == f.device) {
                end = facts.faultsApplied[j].timeS;
                break;
            }
        }
        std::string note =
            printf1("%.1f s: ", f.timeS) + f.device + " " + Scenario::faultName(f.fault);
        if (f.errnoValue) {
            note += " errno " + std::to_string(f.errnoValue);
        }
        if (f.fault == Fault::None) {
            s.faultNotes.push_back(note + " (cleared)");
            continue;
        }
        long lines = 0;
        std::vector<long> zero(std::size(kGroups), 0);
        std::vector<long> frozen(std::size(kGroups), 0);
        const std::array<double, RunLogs::kAttitudeColumns>* previous = nullptr;
        for (const auto& row : logs.attitude) {
            const double t = row[RunLogs::kTsum] + s.truthOffsetS;
            if (t < f.timeS || t >= end) {
                previous = &row;
                continue;
            }
            ++lines;
            for (size_t g = 0; g < std::size(kGroups); ++g) {
                bool allZero = true;
                bool same = previous != nullptr;
                for (int c = kGroups[g].first; c < kGroups[g].first + kGroups[g].count; ++c) {
                    allZero = allZero && row[c] == 0.0;
                    same = same && (*previous)[c] == row[c];
                }
                zero[g] += allZero;
                frozen[g] += same && !allZero;
            }
            previous = &row;
        }
        note += printf1(" until %.1f s: ", end) + std::to_string(lines) + " attitude lines";
        for (size_t g = 0; g < std::size(kGroups) && lines > 0; ++g) {
            if (zero[g] * 10 >= lines) {
                note += std::string(", ") + kGroups[g].name + " zero in " +
                        printf1("%.0f%%", 100.0 * zero[g] / lines);
            }
            if (frozen[g] * 10 >= lines) {
                note += std::string(", ") + kGroups[g].name + " unchanged in " +
                        printf1("%.0f%%", 100.0 * frozen[g] / lines);
            }
        }
        s.faultNotes.push_back(note);
    }
    for (size_t i = 0; i < facts.signalChanges.size(); ++i) {
        const Scenario::SignalEvent& change = facts.signalChanges[i];
        std::string note =
            printf1("%.1f s: RC signal ", change.timeS) + (change.present ? "back" : "lost");
        if (!change.present) {
            double end = facts.durationS;
            for (size_t j = i + 1; j < facts.signalChanges.size(); ++j) {
                if (facts.signalChanges[j].present) {
                    end = facts.signalChanges[j].timeS;
                    break;
                }
            }
            // What the RC input gave the control thread meanwhile: its six channels as logged.
            const int rcColumns[] = {RunLogs::kCtlRc0, RunLogs::kCtlRc1, RunLogs::kCtlRc2,
                                     RunLogs::kCtlRc3, RunLogs::kCtlRc4, RunLogs::kCtlRc5};
            long lines = 0;
            long unchanged = 0;
            const std::array<double, RunLogs::kControlColumns>* previous = nullptr;
            for (const auto& row : logs.control) {
                const double t = row[RunLogs::kCtlTsum] + s.truthOffsetS;
                if (row[RunLogs::kCtlTsum] <= 0.0 || t < change.timeS || t >= end) {
                    previous = &row;
                    continue;
                }
                ++lines;
                bool same = previous != nullptr;
                for (int c : rcColumns) {
                    same = same && (*previous)[c] == row[c];
                }
                unchanged += same;
                previous = &row;
            }
            note += printf1(" until %.1f s: ", end) + std::to_string(lines) + " control lines";
            if (lines > 0) {
                note +=
                    ", RC channels unchanged in " + printf1("%.0f%%", 100.0 * unchanged / lines);
            }
        }
        s.faultNotes.push_back(note);
    }
    for (const auto& row : logs.control) {
        const double t = row[RunLogs::kCtlTsum] + s.truthOffsetS;
        const bool on = failsafeInputs(row);
        if (on && (s.failsafe.empty() || !s.failsafe.back().toEnd)) {
            s.failsafe.push_back({t, t, true});
        } else if (on) {
            s.failsafe.back().toS = t;
        } else if (!s.failsafe.empty() && s.failsafe.back().toEnd) {
            s.failsafe.back().toS = t;
            s.failsafe.back().toEnd = false;
        }
    }
    if (scenario.expectedExit) {
        s.outcome = facts.programEnded && facts.exitStatus == *scenario.expectedExit
                        ? Outcome::AsIntended
                        : Outcome::NotAsExpected;
    } else {
        s.outcome = facts.programEnded ? Outcome::EndedEarly : Outcome::AsIntended;
    }
    s.verdict = judge(s, logs, scenario, facts);
    return s;
}

Verdict RunSummary::judge(const RunSummary& s, const RunLogs& logs, const Scenario& scenario,
                          const RunFacts& facts) {
    using Grade = Verdict::Grade;
    Verdict v;
    char what[256];
    char limits[256];

    if (!scenario.expectedExit) {
        if (facts.programEnded) {
            std::snprintf(what, sizeof what,
                          "program: ended with exit status %d before the run's end",
                          facts.exitStatus);
        } else {
            std::snprintf(what, sizeof what, "program: running until stopped, as intended");
        }
        v.add(facts.programEnded ? Grade::Fail : Grade::Pass, what);
    } else {
        if (s.outcome == Outcome::AsIntended) {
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
        v.add(s.outcome == Outcome::AsIntended ? Grade::Pass : Grade::Fail, what);
    }

    if (facts.stoppedBySignal != 0) {
        std::snprintf(what, sizeof what, "run: stopped by %s after %.1f s of %.1f s",
                      signalName(facts.stoppedBySignal).c_str(), facts.durationS, facts.plannedS);
        v.add(Grade::Warn, what);
    }

    // A start that is meant to fail flies nothing to judge.
    if (!scenario.expectedExit) {
        std::snprintf(limits, sizeof limits,
                      "pass: %.0f Hz and p99 %.0f ms or better; warn: %.0f Hz, %.0f ms",
                      kAttitudeRatePassHz, kAttitudeP99PassMs, kAttitudeRateWarnHz,
                      kAttitudeP99WarnMs);
        if (s.attitude.lines < 2) {
            v.add(Grade::Fail, "attitude loop: no passes logged", limits);
        } else {
            std::snprintf(what, sizeof what, "attitude loop: %.1f Hz, period p99 %.2f ms",
                          s.attitude.rateHz, s.attitude.p99ms);
            v.add(Verdict::worse(
                      Verdict::atLeast(s.attitude.rateHz, kAttitudeRatePassHz, kAttitudeRateWarnHz),
                      Verdict::atMost(s.attitude.p99ms, kAttitudeP99PassMs, kAttitudeP99WarnMs)),
                  what, limits);
        }
        std::snprintf(limits, sizeof limits, "pass: %.0f Hz or more; warn: %.0f Hz",
                      kControlRatePassHz, kControlRateWarnHz);
        std::snprintf(what, sizeof what, "control loop: %.1f Hz", s.controlRateHz);
        v.add(Verdict::atLeast(s.controlRateHz, kControlRatePassHz, kControlRateWarnHz), what,
              limits);

        std::snprintf(limits, sizeof limits, "pass: rms %.0f° or less; warn: %.0f°", kErrorPassDeg,
                      kErrorWarnDeg);
        if (logs.truth.empty() || s.byPhase.empty()) {
            v.add(Grade::Fail, "estimate against truth: nothing to compare", limits);
        }
        for (const auto& [name, e] : s.byPhase) {
            const double worst = std::max(e.rollRms(), e.pitchRms()) * kRadToDeg;
            std::snprintf(what, sizeof what,
                          "estimate in %s: roll rms %.1f°, pitch rms %.1f° (%ld lines)",
                          name.empty() ? "(before phases)" : name.c_str(), e.rollRms() * kRadToDeg,
                          e.pitchRms() * kRadToDeg, e.lines);
            v.add(Verdict::atMost(worst, kErrorPassDeg, kErrorWarnDeg), what, limits);
        }
        std::snprintf(limits, sizeof limits,
                      "pass: mean roll error %.0f° or less; warn: %.0f°; banks of %ld lines or "
                      "more",
                      kErrorPassDeg, kErrorWarnDeg, kBankJudgedLines);
        for (const auto& [name, e] : s.bankedByPhase) {
            if (e.lines < kBankJudgedLines) {
                continue;
            }
            std::snprintf(what, sizeof what,
                          "sustained bank in %s: %.1f° true bank, roll error mean %.1f°",
                          name.empty() ? "(before phases)" : name.c_str(),
                          e.trueBankMean() * kRadToDeg, e.rollMean() * kRadToDeg);
            v.add(
                Verdict::atMost(std::fabs(e.rollMean()) * kRadToDeg, kErrorPassDeg, kErrorWarnDeg),
                what, limits);
        }

        std::snprintf(limits, sizeof limits, "pass: %.0f to %.0f µs; warn: %.0f to %.0f µs",
                      kServoPassLowUs, kServoPassHighUs, kServoWarnLowUs, kServoWarnHighUs);
        const char* names[Airframe::kOutputCount] = {
            "0 elevator", "1 rudder", "2 left aileron", "3 right aileron", "4", "5", "6 motor"};
        Grade outputs = Grade::Pass;
        std::string seen;
        double low = 0.0;
        double high = 0.0;
        for (int i = 0; i < Airframe::kOutputCount; ++i) {
            if (facts.outputMax[i] <= 0.0) {
                continue;  // never carried pulses
            }
            const Grade g = Verdict::worse(
                Verdict::atLeast(facts.outputMin[i], kServoPassLowUs, kServoWarnLowUs),
                Verdict::atMost(facts.outputMax[i], kServoPassHighUs, kServoWarnHighUs));
            if (g != Grade::Pass) {
                char one[96];
                std::snprintf(one, sizeof one, "%s%s %.0f to %.0f µs", seen.empty() ? "" : ", ",
                              names[i], facts.outputMin[i], facts.outputMax[i]);
                seen += one;
            }
            low = high > 0.0 ? std::min(low, facts.outputMin[i]) : facts.outputMin[i];
            high = std::max(high, facts.outputMax[i]);
            outputs = Verdict::worse(outputs, g);
        }
        if (high <= 0.0) {
            v.add(Grade::Fail, "outputs: no pulses on any output", limits);
        } else if (seen.empty()) {
            std::snprintf(what, sizeof what, "outputs: all within %.0f to %.0f µs", low, high);
            v.add(outputs, what, limits);
        } else {
            v.add(outputs, "outputs: " + seen, limits);
        }
    }

    // The notes hold the faults in the order applied, then the signal changes; a fault cleared
    // or a signal come back is no news for the pilot.
    bool anyFault = false;
    for (size_t i = 0; i < s.faultNotes.size(); ++i) {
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
    return v;
}

std::string RunSummary::format(const RunSummary& s, const RunFacts& f) {
    std::ostringstream out;
    char line[512];
    out << "=== halvane-sim summary ===\n" << s.verdict.format();
    std::snprintf(line, sizeof line, "scenario %s, board %d, seed %u, %.1f s\n",
                  f.scenarioName.c_str(), f.board, f.seed, f.durationS);
    out << line;
    if (f.stoppedBySignal != 0) {
        std::snprintf(line, sizeof line, "run: stopped by %s after %.1f s of %.1f s\n",
                      signalName(f.stoppedBySignal).c_str(), f.durationS, f.plannedS);
        out << line;
    }
    if (f.programEnded) {
        out << "program: ended with exit status " << f.exitStatus << "\n";
    } else {
        out << "program: running until stopped\n";
    }
    std::snprintf(line, sizeof line,
                  "attitude loop: %ld lines over %.2f s of its time column, %.1f Hz; period p50 "
                  "%.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms; %ld over twice p50\n",
                  s.attitude.lines, s.attitude.spanS, s.attitude.rateHz, s.attitude.p50ms,
                  s.attitude.p90ms, s.attitude.p99ms, s.attitude.maxMs, s.attitude.longPeriods);
    out << line;
    std::snprintf(line, sizeof line,
                  "control loop: %ld lines (%ld during start-up), %.1f Hz over %.2f s of the "
                  "attitude time, mean period %.2f ms (its log has no time of its own, so no "
                  "spread)\n",
                  s.controlLines, s.controlLinesBeforeAttitude, s.controlRateHz, s.controlSpanS,
                  s.controlPeriodMs);
    out << line;
    std::snprintf(line, sizeof line, "estimate against truth (log time + %.3f s, %s):\n",
                  s.truthOffsetS,
                  s.offsetFromRates ? "fitted on the rates" : "from the first line");
    out << line;
    auto errors = [&](const std::string& name, const Errors& e) {
        std::snprintf(line, sizeof line,
                      "  %-16s %6ld lines  roll rms %6.2f° worst %6.2f°  pitch rms %6.2f° "
                      "worst %6.2f°\n",
                      name.c_str(), e.lines, e.rollRms() * kRadToDeg, e.rollWorst * kRadToDeg,
                      e.pitchRms() * kRadToDeg, e.pitchWorst * kRadToDeg);
        out << line;
    };
    errors("all", s.overall);
    for (const auto& [name, e] : s.byPhase) {
        errors(name.empty() ? "(before phases)" : name, e);
    }
    std::snprintf(line, sizeof line,
                  "estimate in sustained banks (true |roll| >= %.0f°, |p| < %.0f°/s), by phase:",
                  kBankedRollRad * kRadToDeg, kBankedRollRateRadPerS * kRadToDeg);
    out << line;
    if (s.bankedByPhase.empty()) {
        out << " none flown\n";
    } else {
        out << "\n";
    }
    for (const auto& [name, e] : s.bankedByPhase) {
        std::snprintf(line, sizeof line,
                      "  %-16s %6ld lines  true bank %5.1f°  roll error mean %6.2f° rms %6.2f° "
                      "worst %6.2f°  pitch error mean %6.2f° rms %6.2f°\n",
                      name.empty() ? "(before phases)" : name.c_str(), e.lines,
                      e.trueBankMean() * kRadToDeg, e.rollMean() * kRadToDeg,
                      e.rollRms() * kRadToDeg, e.rollWorst * kRadToDeg, e.pitchMean() * kRadToDeg,
                      e.pitchRms() * kRadToDeg);
        out << line;
    }
    out << "outputs (µs, min/max/last over " << f.servoReads << " reads):\n";
    const char* names[Airframe::kOutputCount] = {
        "0 elevator", "1 rudder", "2 left aileron", "3 right aileron", "4", "5", "6 motor"};
    for (int i = 0; i < Airframe::kOutputCount; ++i) {
        std::snprintf(line, sizeof line, "  %-16s %7.1f %7.1f %7.1f\n", names[i], f.outputMin[i],
                      f.outputMax[i], f.outputLast[i]);
        out << line;
    }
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
        const Span& span = s.failsafe[i];
        out << (i == 0 ? " on " : ", ") << printf1("%.1f s", span.fromS)
            << (span.toEnd ? " until the end" : printf1(" to %.1f s", span.toS))
            << (i + 1 == s.failsafe.size() ? "\n" : "");
    }
    if (f.lateSteps > 0) {
        out << "airframe: " << f.lateSteps << " steps ran late (caught up)\n";
    }
    out << "logs: " << f.attitudeLog << "\n      " << f.controlLog << "\n      " << f.truthLog
        << "\nsummary: " << f.summaryFile << "\n";
    if (!f.reportHint.empty()) {
        out << "report: " << f.reportHint << "\n";
    }
    return out.str();
}

}  // namespace sim
