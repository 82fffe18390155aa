/*
 * Creates a receiver on the board's chip context, attaches it at the path and returns it.
 */
#include "sim/wiring/ReceiverWiring.h"

#include "sim/board/VirtualBoard.h"

namespace sim {

std::shared_ptr<UbloxReceiver> attachReceiver(VirtualBoard& board, const std::string& path) {
    auto receiver = std::make_shared<UbloxReceiver>(board.chipContext());
    board.attachSpi(path, receiver);
    return receiver;
}

}  // namespace sim
