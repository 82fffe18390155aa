#include "sim/app/OrvikSimBoard.h"

#include "sim/OrvikBoard.h"
#include "sim/UbloxReceiver.h"
#include "sim/app/BusTimedSpi.h"

namespace sim {

std::unique_ptr<VirtualBoard> OrvikSimBoard::make(int generation, uint32_t seed) {
    auto board = std::make_unique<OrvikBoard>(generation);
    board->applySensorErrors(seed);
    board->attachSpi(UbloxReceiver::kDefaultDevice,
                     std::make_shared<BusTimedSpi>(*board, board->receiver()));
    return board;
}

Airframe::Pulses OrvikSimBoard::servos(VirtualBoard& orvikBoard) {
    return static_cast<OrvikBoard&>(orvikBoard).servoPulsesUs();
}

}  // namespace sim
