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

// SIGINT and SIGTERM stop the run in order; a second one ends it at once.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A ground station on this machine, and the battery monitor on the board's battery sense.
bool applyBoardDefaults() {
    const std::pair<std::string, std::string> defaults[] = {
        {"telemetry", sim::SimOptions::kDefaultTelemetry},
        {"battery_adc_channel", std::to_string(sim::BatteryPack::kSenseChannel)},
        {"battery_volts_per_unit", std::to_string(sim::BatteryPack::kVoltsPerUnit)},
    };
    for (const auto& [key, value] : defaults) {
        const std::string refused = baselineSetting(key, value);
        if (!refused.empty()) {
            std::cerr << "halvane-sim: " << refused << "\n";
            return false;
        }
    }
    return true;
}

bool applyOption(const char* option, const char* key, const std::string& value) {
    const std::string refused = overrideSetting(key, value);
    if (!refused.empty()) {
        std::cerr << "halvane-sim: " << option << ": " << refused << "\n";
        return false;
    }
    return true;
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
    // The virtual board's own defaults lie under the run folder's settings file; the options
    // go over it, with the file's own checks.
    if (!applyBoardDefaults() ||
        (!options.telemetry.empty() &&
         !applyOption("--telemetry", "telemetry", options.telemetry)) ||
        (!options.estimator.empty() &&
         !applyOption("--estimator", "estimator", options.estimator))) {
        return sim::SimOptions::kExitBadInput;
    }
    // When each control pass's pause began and ended: the pass period and the pass's own time
    // without touching the program.
    std::mutex controlTimesMutex;
    std::vector<std::pair<uint64_t, uint64_t>> controlTimes;
    sim::SimWiring wiring;
    wiring.makeBoard = [&](int generation, uint32_t seed) {
        std::unique_ptr<sim::VirtualBoard> board = sim::OrvikSimWiring::makeBoard(generation, seed);
        board->setRealScheduling(options.realtime);
        // Telemetry leaves the process, so that a ground station on this machine sees the flight.
        board->network().setRealSockets(true);
        if (!options.controlTimesPath.empty()) {
            controlTimes.reserve(std::min(kMostReservedTimes,
                                          static_cast<size_t>(options.durationS * 120.0) + 1000));
            board->watchSleeps(ControlLoop::kPassPauseUs, [&](uint64_t began, uint64_t ended) {
                std::lock_guard<std::mutex> lock(controlTimesMutex);
                controlTimes.emplace_back(began, ended);
            });
        }
        return board;
    };
    wiring.program = [](const std::string& projectDir, const std::function<void(int)>& numbered) {
        return runHalvane(projectDir, numbered);
    };
    wiring.readServos = sim::OrvikSimWiring::readServos;
    wiring.stopSignal = &stopSignal;
    wiring.aidedEstimatorInUse = [] { return settings().estimator == EstimatorMode::Aided; };
    sim::SimResult result = sim::SimHarness(options, scenario, wiring).run(std::cout);
    if (!result.ok) {
        std::cerr << "halvane-sim: " << result.error << "\n";
        std::fflush(nullptr);
        if (result.badScenario) {
            std::_Exit(sim::SimOptions::kExitBadInput);
        }
        std::_Exit(result.facts.stoppedBySignal != 0 ? kStoppedBase + result.facts.stoppedBySignal
                                                     : sim::SimOptions::kExitNoRun);
    }
    std::cout << result.summaryText << std::flush;
    int status = sim::SimOptions::kExitAsIntended;
    if (result.summary.outcome == sim::RunSummary::Outcome::EndedEarly) {
        std::cerr << "halvane-sim: the program ended with exit status " << result.facts.exitStatus
                  << " before the run's end\n";
        status = sim::SimOptions::kExitEndedEarly;
    } else if (result.summary.outcome == sim::RunSummary::Outcome::NotAsExpected) {
        std::cerr << "halvane-sim: the scenario expects the program to end with exit status "
                  << *scenario.expectedExit << ", but it "
                  << (result.facts.programEnded
                          ? "ended with " + std::to_string(result.facts.exitStatus)
                          : std::string("ran on"))
                  << "\n";
        status = sim::SimOptions::kExitNotAsExpected;
    }
    if (!options.controlTimesPath.empty()) {
        std::lock_guard<std::mutex> lock(controlTimesMutex);
        std::ofstream times(options.controlTimesPath, std::ios::trunc);
        for (const auto& [began, ended] : controlTimes) {
            times << began << '\t' << ended << '\n';
        }
        if (!times.flush()) {
            std::cerr << "halvane-sim: " << options.controlTimesPath << ": cannot be written\n";
            std::_Exit(sim::SimOptions::kExitNoRun);
        }
    }
    // The program's process-wide objects are not made to be torn down while its devices are
    // gone; end here as the program itself would be ended, by the process going away.
    std::fflush(nullptr);
    std::_Exit(result.facts.stoppedBySignal != 0 ? kStoppedBase + result.facts.stoppedBySignal
                                                 : status);
}
