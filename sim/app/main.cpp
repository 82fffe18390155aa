// halvane-sim: runs the Halvane program, unchanged above the platform seam, in real time on
// the virtual board against a simulated aircraft flying a scenario.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

#include "flight/Startup.h"
#include "flight/loops/ControlLoop.h"
#include "flight/settings/Settings.h"
#include "flight/state/FlightState.h"
#include "sim/airframe/ScenarioParser.h"
#include "sim/app/OrvikSimWiring.h"
#include "sim/app/SimHarness.h"
#include "sim/world/BatteryPack.h"

namespace {

// Exit status of a run stopped by a signal: 128 + its number, as a shell reports a process
// the signal ended (130 for SIGINT, 143 for SIGTERM), though this one ended in order.
constexpr int kStoppedBase = 128;
// At most this many control pause times are reserved up front, whatever the duration.
constexpr size_t kMostReservedTimes = size_t(1) << 22;

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void requestStop(int signal) {
    stopSignal.store(signal);
}

// SIGINT, SIGTERM and SIGHUP (a closed terminal or ssh session) stop the run in order; a
// second one ends it at once.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

// When each control pass's pause began and ended: the pass period and the pass's own time
// without touching the program.
class ControlTimes {
  public:
    void watch(sim::VirtualBoard& board, double durationS) {
        times.reserve(std::min(kMostReservedTimes, static_cast<size_t>(durationS * 120.0) + 1000));
        board.watchSleeps(ControlLoop::kPassPauseUs, [this](uint64_t began, uint64_t ended) {
            std::lock_guard<std::mutex> lock(mutex);
            times.emplace_back(began, ended);
        });
    }
    bool write(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        std::ofstream out(path, std::ios::trunc);
        for (const auto& [began, ended] : times) {
            out << began << '\t' << ended << '\n';
        }
        return static_cast<bool>(out.flush());
    }

  private:
    std::mutex mutex;
    std::vector<std::pair<uint64_t, uint64_t>> times;
};

bool refusedUnless(const std::string& problem, const std::string& what) {
    if (!problem.empty()) {
        std::cerr << "halvane-sim: " << what << problem << "\n";
        return false;
    }
    return true;
}

// The program's settings: the virtual board's own defaults (a ground station on this machine,
// the battery monitor on the board's battery sense) under the run folder's settings file, the
// options over it, all with the file's own checks; false when one is refused.
bool overrideSettings(const sim::SimOptions& options) {
    const std::pair<std::string, std::string> boardDefaults[] = {
        {"telemetry", sim::SimOptions::kDefaultTelemetry},
        {"battery_adc_channel", std::to_string(sim::BatteryPack::kSenseChannel)},
        {"battery_volts_per_unit", std::to_string(sim::BatteryPack::kVoltsPerUnit)},
        {"mavlink_system_id", std::to_string(sim::SimOptions::systemIdOfFolder(options.runDir))},
    };
    for (const auto& [key, value] : boardDefaults) {
        if (!refusedUnless(baselineSetting(key, value), "")) {
            return false;
        }
    }
    return (options.telemetry.empty() ||
            refusedUnless(overrideSetting("telemetry", options.telemetry), "--telemetry: ")) &&
           (options.estimator.empty() ||
            refusedUnless(overrideSetting("estimator", options.estimator), "--estimator: ")) &&
           (options.systemId.empty() ||
            refusedUnless(overrideSetting("mavlink_system_id", options.systemId), "--system-id: "));
}

sim::SimWiring programOnBoard(const sim::SimOptions& options, ControlTimes& controlTimes) {
    sim::SimWiring wiring;
    wiring.makeBoard = [&options, &controlTimes](int generation, uint32_t seed) {
        std::unique_ptr<sim::VirtualBoard> board =
            options.seamCallsPath.empty()
                ? sim::OrvikSimWiring::makeBoard(generation, seed)
                : sim::OrvikSimWiring::makeTalliedBoard(generation, seed, options.seamCallsPath);
        board->setRealScheduling(options.realtime);
        // Telemetry leaves the process, so that a ground station on this machine sees the flight.
        board->network().setRealSockets(true);
        if (!options.controlTimesPath.empty()) {
            controlTimes.watch(*board, options.durationS);
        }
        return board;
    };
    wiring.program = [](const std::string& projectDir, const std::function<void(int)>& numbered) {
        return runHalvane(projectDir, numbered);
    };
    wiring.readServos = sim::OrvikSimWiring::readServos;
    wiring.stopSignal = &stopSignal;
    wiring.aidedEstimatorInUse = [] { return settings().estimator == EstimatorMode::Aided; };
    wiring.motorArmed = [] { return published.control.read().motorArmed != 0; };
    return wiring;
}

// The exit status of a run that took place, by how the program's end compares with what the
// scenario intends.
int outcomeStatus(const sim::SimResult& result, const sim::Scenario& scenario) {
    if (!result.filesWritten) {
        std::cerr << "halvane-sim: the run's summary or record could not be written\n";
        return sim::SimOptions::kExitNoRun;
    }
    if (!result.facts.logLosses.empty() && !sim::plansFailedWrites(scenario)) {
        const LogLoss& first = result.facts.logLosses.front();
        char from[32];
        std::snprintf(from, sizeof from, "%.1f", first.fromS);
        std::cerr << "halvane-sim: " << first.path << " lost lines from " << from
                  << " s on, and the scenario plans no failed writes\n";
        return sim::SimOptions::kExitNoRun;
    }
    if (result.summary.outcome == sim::RunSummary::Outcome::EndedEarly) {
        std::cerr << "halvane-sim: the program ended with exit status " << result.facts.exitStatus
                  << " before the run's end\n";
        return sim::SimOptions::kExitEndedEarly;
    }
    if (result.summary.outcome == sim::RunSummary::Outcome::NotAsExpected) {
        std::cerr << "halvane-sim: the scenario expects the program to end with exit status "
                  << *scenario.expectedExit << ", but it "
                  << (result.facts.programEnded
                          ? "ended with " + std::to_string(result.facts.exitStatus)
                          : std::string("ran on"))
                  << "\n";
        return sim::SimOptions::kExitNotAsExpected;
    }
    return sim::SimOptions::kExitAsIntended;
}

// The program's process-wide objects are not made to be torn down while its devices are gone;
// the process ends as the program itself would be ended, by going away. A run stopped by a
// signal ends with that signal's status.
[[noreturn]] void endProcess(const sim::SimResult& result, int status) {
    std::fflush(nullptr);
    std::_Exit(result.facts.stoppedBySignal != 0 ? kStoppedBase + result.facts.stoppedBySignal
                                                 : status);
}

}  // namespace

int main(int argc, char** argv) {
    catchStopSignals();
    sim::SimOptions options;
    bool help = false;
    std::string error;
    if (!sim::SimOptions::parse(argc, argv, options, help, error)) {
        std::cerr << "halvane-sim: " << error << "\n" << sim::SimOptions::usage();
        return sim::SimOptions::kExitBadInput;
    }
    if (help) {
        std::cout << sim::SimOptions::usage();
        return 0;
    }
    sim::Scenario scenario;
    if (!sim::ScenarioParser::parseFile(options.scenarioPath, scenario, error)) {
        std::cerr << "halvane-sim: " << error << "\n";
        return sim::SimOptions::kExitBadInput;
    }
    if (!overrideSettings(options)) {
        return 2;
    }
    ControlTimes controlTimes;
    const sim::SimWiring wiring = programOnBoard(options, controlTimes);
    sim::SimResult result = sim::SimHarness(options, scenario, wiring).run(std::cout);
    if (!result.ok) {
        std::cerr << "halvane-sim: " << result.error << "\n";
        endProcess(result, result.badScenario ? sim::SimOptions::kExitBadInput
                                              : sim::SimOptions::kExitNoRun);
    }
    std::cout << result.summaryText << std::flush;
    const int status = outcomeStatus(result, scenario);
    if (!options.controlTimesPath.empty() && !controlTimes.write(options.controlTimesPath)) {
        std::cerr << "halvane-sim: " << options.controlTimesPath << ": cannot be written\n";
        std::_Exit(sim::SimOptions::kExitNoRun);
    }
    endProcess(result, status);
}
