// halvane-sim: runs the Halvane program, unchanged above the platform seam, in real time on
// the virtual board against a simulated aircraft flying a scenario.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

#include "flight/ControlLoop.h"
#include "flight/Startup.h"
#include "sim/OrvikBoard.h"
#include "sim/airframe/ScenarioParser.h"
#include "sim/app/SimHarness.h"

namespace {

// The board as the program meets it on an Orvik board of the generation. Its sensors' noise
// is the board's own; the seed is kept in the run files for when it takes one.
std::unique_ptr<sim::VirtualBoard> makeBoard(int generation, uint32_t seed) {
    (void)seed;
    return std::make_unique<sim::OrvikBoard>(generation);
}

// The servo pulses as the board's outputs carry them: on the first generation the PWM
// controller's outputs 3 to 15 (RC output n on chip output n + 3), on the second the sysfs
// PWM channels' duty cycles.
sim::Airframe::Pulses readServos(sim::VirtualBoard& board) {
    return static_cast<sim::OrvikBoard&>(board).servoPulsesUs();
}

}  // namespace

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
    // When each control pass's pause began and ended: the pass period and the pass's own time
    // without touching the program.
    std::mutex controlTimesMutex;
    std::vector<std::pair<uint64_t, uint64_t>> controlTimes;
    sim::SimWiring wiring;
    wiring.makeBoard = [&](int generation, uint32_t seed) {
        std::unique_ptr<sim::VirtualBoard> board = makeBoard(generation, seed);
        // A run keeps no record of the program's accesses: at some ten thousand a second it
        // would grow without bound.
        board->record().setEnabled(false);
        board->setRealScheduling(options.realtime);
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
    wiring.readServos = readServos;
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
