/*
 * Builds Orvik boards for a generation and seed, plain or with their calls tallied, and reads the
 * servo pulses back from one.
 */
#include "sim/app/OrvikSimWiring.h"

#include "sim/app/SeamTally.h"
#include "sim/wiring/OrvikBoard.h"

namespace sim {

std::unique_ptr<VirtualBoard> OrvikSimWiring::makeBoard(int generation, uint32_t seed) {
    auto board = std::make_unique<OrvikBoard>(generation);
    board->applySensorErrors(seed);
    return board;
}

std::unique_ptr<VirtualBoard> OrvikSimWiring::makeTalliedBoard(int generation, uint32_t seed,
                                                               const std::string& reportPath) {
    auto board = std::make_unique<TalliedBoard<OrvikBoard>>(reportPath, generation);
    board->applySensorErrors(seed);
    return board;
}

Airframe::Pulses OrvikSimWiring::readServos(VirtualBoard& orvikBoard) {
    // The cast is unchecked: the board passed in must really be an OrvikBoard.
    return static_cast<OrvikBoard&>(orvikBoard).servoPulsesUs();
}

}  // namespace sim
