// halvane-sim: runs the Halvane program, unchanged above the platform seam, in real time on
// the virtual board against a simulated aircraft flying a scenario.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

#include "flight/ControlLoop.h"
#include "flight/Settings.h"
#include "flight/Startup.h"
#include "sim/airframe/ScenarioParser.h"
#include "sim/app/OrvikSimWiring.h"
#include "sim/app/SimHarness.h"

int main(int argc, char** argv) {
    sim::SimOptions options;
    bool help = false;
    std::string error;
    if (!sim::SimOptions::parse(argc, argv, options, help, error)) {
        std::cerr << "halvane-sim: " << error << "\n" << sim::SimOptions::usage();
        return 2;
    }
    if (help) {
        std::cout << sim::SimOptions::usage();
        return 0;
    }
    sim::Scenario scenario;
    if (!sim::ScenarioParser::parseFile(options.scenarioPath, scenario, error)) {
        std::cerr << "halvane-sim: " << error << "\n";
        return 2;
    }
    // Applied over the run folder's settings file, with the file's own checks.
    const std::string telemetryProblem = overrideSetting("telemetry", options.telemetry);
    if (!telemetryProblem.empty()) {
        std::cerr << "halvane-sim: " << telemetryProblem << "\n";
        return 2;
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
            controlTimes.reserve(static_cast<size_t>(options.durationS * 120.0) + 1000);
            board->watchSleeps(ControlLoop::kPassPauseUs, [&](uint64_t began, uint64_t ended) {
                std::lock_guard<std::mutex> lock(controlTimesMutex);
                controlTimes.emplace_back(began, ended);
            });
        }
        return board;
    };
    wiring.program = [](const std::string& projectDir) { return runHalvane(projectDir); };
    wiring.readServos = sim::OrvikSimWiring::readServos;
    sim::SimResult result = sim::SimHarness(options, scenario, wiring).run(std::cout);
    if (!result.ok) {
        std::cerr << "halvane-sim: " << result.error << "\n";
        std::_Exit(1);
    }
    std::cout << result.summaryText << std::flush;
    if (!options.controlTimesPath.empty()) {
        std::lock_guard<std::mutex> lock(controlTimesMutex);
        std::ofstream times(options.controlTimesPath, std::ios::trunc);
        for (const auto& [began, ended] : controlTimes) {
            times << began << '\t' << ended << '\n';
        }
        if (!times.flush()) {
            std::cerr << "halvane-sim: " << options.controlTimesPath << ": cannot be written\n";
            std::_Exit(1);
        }
    }
    // The program's process-wide objects are not made to be torn down while its devices are
    // gone; end here as the program itself would be ended, by the process going away.
    std::fflush(nullptr);
    std::_Exit(0);
}
