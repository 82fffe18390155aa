/*
 * Runs a run's logged attitude lines through the estimator twice, with aiding off and on, and
 * scores both against the truth. The replay of the one in use is also held against the attitude it
 * logged, which shows how closely the replay reproduces the run. compute fills the result and
 * format turns it into a text table, in degrees except for the replay differences.
 */
#include "sim/app/EstimatorComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "flight/estimator/AttitudeReplay.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 180.0 / kPi;

// Brings an angle difference into -π to π, so headings either side of the seam compare as close:
// 3.1 - (-3.1) = 6.2 becomes about -0.083.
double wrap(double a) {
    return std::remainder(a, 2.0 * kPi);
}

// Both replays differ in the aid flag alone; the rest of the tuning stays at its defaults, so a
// difference in the results comes from the aiding.
std::vector<AttitudeReplay::Angles> replay(const RunLogs& logs, bool aid) {
    AidedTuning tuning;
    tuning.aid = aid;
    // The run's attitude lines are the replay's lines as they stand, no copy needed.
    return AttitudeReplay::run(logs.attitude, tuning);
}

// Lends the replayed angles to the summary's own error computation through a callback. The lookup
// by index is unchecked, so angles must have an entry for every index asked for.
RunSummary::EstimateErrors against(const RunLogs& logs, const Scenario& scenario, double offset,
                                   const std::vector<AttitudeReplay::Angles>& angles) {
    return RunSummary::estimateErrors(logs, scenario, offset,
                                      [&](size_t i, double& roll, double& pitch) {
                                          roll = angles[i].roll;
                                          pitch = angles[i].pitch;
                                      });
}

}  // namespace

EstimatorComparison EstimatorComparison::compute(const RunLogs& logs, const Scenario& scenario,
                                                 double truthOffsetS, bool aidedInUse) {
    EstimatorComparison c;
    c.aidedInUse = aidedInUse;
    // Without attitude lines or truth the result goes back before computed is set, and format
    // prints one line in place of the table.
    if (logs.attitude.empty() || logs.truth.empty()) {
        return c;
    }
    c.computed = true;
    const std::vector<AttitudeReplay::Angles> plain = replay(logs, false);
    const std::vector<AttitudeReplay::Angles> aidedAngles = replay(logs, true);
    c.described = against(logs, scenario, truthOffsetS, plain);
    c.aided = against(logs, scenario, truthOffsetS, aidedAngles);
    // Bound by reference: both vectors live until the end of the function, so no copy is made.
    const std::vector<AttitudeReplay::Angles>& inUse = aidedInUse ? aidedAngles : plain;
    // Replay and log are matched by index, which needs one replayed angle set per attitude line,
    // in the same order.
    for (size_t i = 0; i < logs.attitude.size(); ++i) {
        const auto& row = logs.attitude[i];
        c.replayWorstRoll =
            std::max(c.replayWorstRoll, std::fabs(wrap(inUse[i].roll - row[RunLogs::kRoll])));
        // Pitch is compared without wrapping, unlike roll and yaw, whose differences can cross the
        // ±π seam.
        c.replayWorstPitch =
            std::max(c.replayWorstPitch, std::fabs(inUse[i].pitch - row[RunLogs::kPitch]));
        c.replayWorstYaw =
            std::max(c.replayWorstYaw, std::fabs(wrap(inUse[i].yaw - row[RunLogs::kYaw])));
    }
    return c;
}

std::string EstimatorComparison::format() const {
    if (!computed) {
        return "estimators side by side: no attitude log or truth to compare\n";
    }
    std::ostringstream out;
    // One buffer serves every formatted line. snprintf cuts a longer text short, so an overlong
    // phase name cannot run past the end.
    char line[512];
    std::snprintf(line, sizeof line,
                  "estimators side by side (the log's readings through both; in use: %s, the "
                  "other in its shadow):\n",
                  aidedInUse ? "aided" : "described");
    out << line;
    std::snprintf(line, sizeof line,
                  "  replay of the one in use against its logged attitude: worst roll %.2e, pitch "
                  "%.2e, yaw %.2e rad\n",
                  replayWorstRoll, replayWorstPitch, replayWorstYaw);
    out << line;
    out << "                     |      described: roll      pitch |          aided: roll      "
           "pitch\n";
    // The max column is the larger of the worst roll and worst pitch errors, so it does not tell
    // which axis it came from.
    auto row = [&](const std::string& name, const RunSummary::Errors& d,
                   const RunSummary::Errors& a) {
        std::snprintf(line, sizeof line,
                      "  %-18s | rms %6.2f° %6.2f° max %6.2f° | rms %6.2f° %6.2f° max %6.2f°\n",
                      name.c_str(), d.rollRms() * kRadToDeg, d.pitchRms() * kRadToDeg,
                      std::max(d.rollWorst, d.pitchWorst) * kRadToDeg, a.rollRms() * kRadToDeg,
                      a.pitchRms() * kRadToDeg, std::max(a.rollWorst, a.pitchWorst) * kRadToDeg);
        out << line;
    };
    row("all", described.overall, aided.overall);
    // Phases are paired by position and labelled with the first list's name, so both lists must
    // hold the same phases in the same order. The shorter one ends the loop.
    for (size_t i = 0; i < described.byPhase.size() && i < aided.byPhase.size(); ++i) {
        const std::string& name = described.byPhase[i].first;
        row(name.empty() ? "(before phases)" : name, described.byPhase[i].second,
            aided.byPhase[i].second);
    }
    out << "  in sustained banks, roll error mean (true bank):\n";
    if (described.bankedByPhase.empty()) {
        out << "    none flown\n";
    }
    for (size_t i = 0; i < described.bankedByPhase.size() && i < aided.bankedByPhase.size(); ++i) {
        // Line count and true bank are taken from the described side for both columns. The roll
        // errors here are means, not rms, so a steady lean to one side keeps its sign: errors of
        // +2° and -2° average to zero, while two of +2° stay at +2°.
        const auto& [name, d] = described.bankedByPhase[i];
        const RunSummary::Errors& a = aided.bankedByPhase[i].second;
        std::snprintf(line, sizeof line,
                      "  %-18s | %6ld lines, bank %5.1f°: described %6.2f°, aided %6.2f°\n",
                      name.empty() ? "(before phases)" : name.c_str(), d.lines,
                      d.trueBankMean() * kRadToDeg, d.rollMean() * kRadToDeg,
                      a.rollMean() * kRadToDeg);
        out << line;
    }
    return out.str();
}

}  // namespace sim
