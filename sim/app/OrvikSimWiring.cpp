#include "sim/app/OrvikSimWiring.h"

#include "sim/wiring/OrvikBoard.h"

namespace sim {

std::unique_ptr<VirtualBoard> OrvikSimWiring::makeBoard(int generation, uint32_t seed) {
    auto board = std::make_unique<OrvikBoard>(generation);
    board->applySensorErrors(seed);
    return board;
}

Airframe::Pulses OrvikSimWiring::readServos(VirtualBoard& orvikBoard) {
    return static_cast<OrvikBoard&>(orvikBoard).servoPulsesUs();
}

}  // namespace sim
