// halvane-sim: runs the Halvane program, unchanged above the platform seam, in real time on
// the virtual board against a simulated aircraft flying a scenario.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "flight/Startup.h"
#include "sim/airframe/ScenarioParser.h"
#include "sim/app/OrvikSimBoard.h"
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
    sim::SimWiring wiring;
    wiring.makeBoard = sim::OrvikSimBoard::make;
    wiring.program = [](const std::string& projectDir) { return runHalvane(projectDir); };
    wiring.readServos = sim::OrvikSimBoard::servos;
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
