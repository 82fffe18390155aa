// What a run showed: loop rates and period spread from the program's own logs, the estimate
// against the truth by phase, the outputs, and what the logs did while each fault was on.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "flight/logging/LogLossRecord.h"
#include "sim/airframe/Airframe.h"
#include "sim/airframe/Scenario.h"
#include "sim/app/RunLogs.h"
#include "sim/app/Verdict.h"

namespace sim {

struct RunFacts {
    std::string scenarioName;
    int board = 2;
    uint32_t seed = 1;
    double durationS = 0.0;
    // Run time at which the attitude log's first line was seen, -1 if never; the first line's
    // time column counts from about then.
    double firstAttitudeLineS = -1.0;
    bool programEnded = false;
    int exitStatus = 0;
    // The signal that stopped the run before its end, 0 when it ran its duration.
    int stoppedBySignal = 0;
    double plannedS = 0.0;
    std::vector<Scenario::FaultEvent> faultsApplied;
    std::vector<Scenario::SignalEvent> signalChanges;
    // Least and greatest pulse width of each output while it carried pulses; 0 for none.
    Airframe::Pulses outputMin{};
    Airframe::Pulses outputMax{};
    Airframe::Pulses outputLast{};
    long servoReads = 0;
    long lateSteps = 0;
    // The stretches of lines a failing disk cost the logs, the program's and the truth log.
    std::vector<LogLoss> logLosses;
    std::string attitudeLog;
    std::string controlLog;
    std::string truthLog;
    std::string summaryFile;
    std::string reportHint;
};

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
std::string signalName(int signal);

// Whether the scenario makes writes fail on purpose (the board's refused writes, a full disk
// among them): then lost log lines are what it set out to show.
bool plansFailedWrites(const Scenario& scenario);

class RunSummary {
  public:
    // Estimate minus truth, radians.
    struct Errors {
        long lines = 0;
        double rollSq = 0.0;
        double pitchSq = 0.0;
        double rollSum = 0.0;
        double pitchSum = 0.0;
        double rollWorst = 0.0;
        double pitchWorst = 0.0;
        double trueBankSum = 0.0;  // of the true roll's magnitude
        void add(double rollError, double pitchError, double trueRoll);
        double rollRms() const;
        double pitchRms() const;
        double rollMean() const;
        double pitchMean() const;
        double trueBankMean() const;
    };
    // The attitude loop's periods, from the steps of its time column. That column leaves the
    // first pass's interval out (it spans the whole start-up), so every step is one pass.
    struct Periods {
        long lines = 0;
        double spanS = 0.0;
        double rateHz = 0.0;
        double p50ms = 0.0, p90ms = 0.0, p99ms = 0.0, maxMs = 0.0;
        long longPeriods = 0;  // over twice the median: the loop was held up
    };
    // A sustained bank: the true roll at least this far from level, and hardly rolling.
    static constexpr double kBankedRollRad = 15.0 * 3.14159265358979323846 / 180.0;
    static constexpr double kBankedRollRateRadPerS = 3.0 * 3.14159265358979323846 / 180.0;

    Periods attitude;
    // The control log carries no time of its own: its first column is the attitude loop's
    // time sum, as the control thread read it. So its rate is the lines per second of that
    // time, counted from the first line written after the attitude loop began, and it has no
    // period spread; a mean period follows from the rate.
    long controlLines = 0;
    long controlLinesBeforeAttitude = 0;  // time sum still 0: written during start-up
    double controlSpanS = 0.0;
    double controlRateHz = 0.0;
    double controlPeriodMs = 0.0;
    double truthOffsetS = 0.0;  // truth time = attitude-log time + this
    bool offsetFromRates = false;
    Errors overall;
    std::vector<std::pair<std::string, Errors>> byPhase;        // in phase order
    std::vector<std::pair<std::string, Errors>> bankedByPhase;  // sustained banks only
    std::vector<std::string> faultNotes;
    // How the program's end compares with what the scenario intends.
    enum class Outcome { AsIntended, EndedEarly, NotAsExpected };
    Outcome outcome = Outcome::AsIntended;
    Verdict verdict;

    // The verdict's limits.
    static constexpr double kAttitudeRatePassHz = 125.0;  // of 130
    static constexpr double kAttitudeRateWarnHz = 110.0;
    static constexpr double kAttitudeP99PassMs = 10.0;  // of 7.69
    static constexpr double kAttitudeP99WarnMs = 20.0;
    static constexpr double kControlRatePassHz = 95.0;  // of about 103: 9.5 ms and the pass
    static constexpr double kControlRateWarnHz = 80.0;
    static constexpr double kErrorPassDeg = 5.0;  // rms by phase, mean in a sustained bank
    static constexpr double kErrorWarnDeg = 10.0;
    static constexpr long kBankJudgedLines = 65;  // half a second of sustained bank
    static constexpr double kServoPassLowUs = 1000.0;
    static constexpr double kServoPassHighUs = 2000.0;
    static constexpr double kServoWarnLowUs = 900.0;
    static constexpr double kServoWarnHighUs = 2100.0;

    // When the control pass flew the first board's failsafe, in truth time: the stretches of
    // control lines whose inputs are the failsafe's (motor off, stabilised, sticks centred).
    // A stretch the run ended in ends at its last line.
    struct Span {
        double fromS, toS;
        bool toEnd;
    };
    std::vector<Span> failsafe;

    static RunSummary compute(const RunLogs& logs, const Scenario& scenario, const RunFacts& facts);

    // An estimate of every attitude-log line (by line number) against the truth, overall, by
    // phase and in sustained banks, phases in scenario order.
    struct EstimateErrors {
        Errors overall;
        std::vector<std::pair<std::string, Errors>> byPhase;
        std::vector<std::pair<std::string, Errors>> bankedByPhase;
    };
    static EstimateErrors estimateErrors(
        const RunLogs& logs, const Scenario& scenario, double truthOffsetS,
        const std::function<void(size_t line, double& roll, double& pitch)>& estimate);
    // The text printed at the end of a run and kept in the summary file.
    static std::string format(const RunSummary& summary, const RunFacts& facts);

    // Fits the attitude log's time column to the truth by matching its raw gyroscope columns
    // against the true rates within ±window of a first guess; keeps the guess when the
    // aircraft hardly moved. Returns the offset; sets fitted when the rates decided it.
    static double alignByRates(const RunLogs& logs, double guess, double window, bool& fitted);

  private:
    static Verdict judge(const RunSummary& s, const RunLogs& logs, const Scenario& scenario,
                         const RunFacts& facts);
};

}  // namespace sim
