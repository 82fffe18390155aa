#include "sim/app/OrvikSimWiring.h"

#include "sim/app/BusTimedSpi.h"
#include "sim/chips/UbloxReceiver.h"
#include "sim/wiring/OrvikBoard.h"

namespace sim {

std::unique_ptr<VirtualBoard> OrvikSimWiring::makeBoard(int generation, uint32_t seed) {
    auto board = std::make_unique<OrvikBoard>(generation);
    board->applySensorErrors(seed);
    board->attachSpi(UbloxReceiver::kDefaultDevice,
                     std::make_shared<BusTimedSpi>(*board, board->receiver()));
    return board;
}

Airframe::Pulses OrvikSimWiring::readServos(VirtualBoard& orvikBoard) {
    return static_cast<OrvikBoard&>(orvikBoard).servoPulsesUs();
}

}  // namespace sim
