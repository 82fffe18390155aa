// halvane-sim's engine: builds the board, starts the program on it, flies the airframe in
// real time against the program's servo outputs, plays the scenario (sticks, disturbances,
// faults), keeps the truth log, and sums the run up from the logs.
//
// The program and the board come in through SimWiring, so the harness knows neither the
// flight program nor which chips sit where:
//
//     sim::SimWiring wiring;
//     wiring.makeBoard = sim::OrvikSimWiring::makeBoard;
//     wiring.program = [](const std::string& dir) { return runHalvane(dir); };
//     wiring.readServos = sim::OrvikSimWiring::readServos;
//     return sim::SimHarness(options, scenario, wiring).run(std::cout);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "sim/airframe/Airframe.h"
#include "sim/airframe/Scenario.h"
#include "sim/app/EstimatorComparison.h"
#include "sim/app/RunSummary.h"
#include "sim/app/SimOptions.h"
#include "sim/app/TelemetryTape.h"
#include "sim/board/VirtualBoard.h"

namespace sim {

struct SimWiring {
    // A fully wired board of the generation (1 or 2), its sensor noise seeded; not installed.
    std::function<std::unique_ptr<VirtualBoard>(int generation, uint32_t seed)> makeBoard;
    // The program's start-up entry with its project directory (ending in '/'). It calls
    // `numbered` with its run number once it has taken one (the harness names its own files
    // after it, and never works it out itself), and returns only on a failure; it runs on a
    // thread created through the board, so that stopping the board's threads ends it too.
    std::function<int(const std::string& projectDir, const std::function<void(int)>& numbered)>
        program;
    // The pulse widths of servo outputs 0 to 6 in µs as the board's outputs carry them, 0 for
    // an output without pulses.
    std::function<Airframe::Pulses(VirtualBoard&)> readServos;
    // Asked after the run: whether the program flew with the aided estimator (else the
    // described one); the summary replays the other one in its shadow.
    std::function<bool()> aidedEstimatorInUse;
    // Whether the program's control pass has seen the throttle closed since its start, so
    // that its motor follows the throttle. An airborne start stands for a flight the program
    // was armed for on the ground: until this says yes, the pilot holds the throttle closed,
    // then flies the scenario's sticks. Null: the sticks from the start.
    std::function<bool()> motorArmed;
    // Set to a signal's number (by its handler) to stop the run early: the program and the
    // airframe stop at a whole line, and the summary and run record of what was flown are
    // written. Null: runs until the duration is over.
    const std::atomic<int>* stopSignal = nullptr;
};

struct SimResult {
    bool ok = false;           // the run took place (whatever the program did)
    bool badScenario = false;  // refused before anything was flown or written
    std::string error;
    RunFacts facts;
    RunSummary summary;
    EstimatorComparison estimators;
    std::string summaryText;
    // The summary and the run record were both written whole.
    bool filesWritten = true;
};

class SimHarness {
  public:
    static constexpr double kStepS = 0.001;
    static constexpr int kTruthEverySteps = 5;  // 200 samples a second

    SimHarness(const SimOptions& options, const Scenario& scenario, const SimWiring& wiring);
    ~SimHarness();
    SimHarness(const SimHarness&) = delete;
    SimHarness& operator=(const SimHarness&) = delete;

    // Runs for the duration (or until the program ends on a failure, or a stop signal),
    // printing progress.
    SimResult run(std::ostream& progress);

  private:
    // The program numbers its run within milliseconds; this only bounds a hang.
    static constexpr std::chrono::seconds kNumberingTimeout{60};

    struct Shared;
    class Flight;
    static void* programBody(void* self);
    int stopRequested() const;
    bool waitForRunNumber(std::string& error);
    void stopProgram();

    // The steps of a run, in order; each that can fail says why in the result.
    bool prepareBoard(SimResult& result);
    bool startProgram(SimResult& result);
    void nameRunFiles(RunFacts& facts);
    double watch(std::chrono::steady_clock::time_point start, RunFacts& facts,
                 std::ostream& progress);
    void printProgress(const std::string& attitudeLog, std::ostream& progress);
    void takeFacts(RunFacts& facts, double ranS);
    void summarise(SimResult& result, std::ostream& progress);
    std::string runRecord(const SimResult& result) const;

    SimOptions options;
    Scenario scenario;
    SimWiring wiring;
    std::string projectDir;
    std::string runRecordPath;
    int runNumber = 1;
    double durationS = 0.0;
    std::unique_ptr<VirtualBoard> board;
    std::unique_ptr<Shared> shared;
    TelemetryTape telemetryTape;
};

}  // namespace sim
