// halvane-sim: runs the Halvane program, unchanged above the platform seam, in real time on
// the virtual board against a simulated aircraft flying a scenario.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "flight/Startup.h"
#include "sim/OrvikBoard.h"
#include "sim/airframe/ScenarioParser.h"
#include "sim/app/SimHarness.h"

namespace {

// The board as the program meets it on an Orvik board of the generation, its inertial chips
// with the bias and noise the seed draws.
std::unique_ptr<sim::VirtualBoard> makeBoard(int generation, uint32_t seed) {
    auto board = std::make_unique<sim::OrvikBoard>(generation);
    board->applySensorErrors(seed);
    return board;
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
    sim::SimWiring wiring;
    wiring.makeBoard = makeBoard;
    wiring.program = [](const std::string& projectDir) { return runHalvane(projectDir); };
    wiring.readServos = readServos;
    sim::SimResult result = sim::SimHarness(options, scenario, wiring).run(std::cout);
    if (!result.ok) {
        std::cerr << "halvane-sim: " << result.error << "\n";
        std::_Exit(1);
    }
    std::cout << result.summaryText << std::flush;
    // The program's process-wide objects are not made to be torn down while its devices are
    // gone; end here as the program itself would be ended, by the process going away.
    std::fflush(nullptr);
    std::_Exit(0);
}
