// Puts a u-blox receiver on a virtual board's SPI chip select, the board's receiver node
// (BoardMap::kReceiverSpi) unless told otherwise. Attach before program threads start.
#pragma once

#include <memory>
#include <string>

#include "sim/chips/UbloxReceiver.h"

namespace sim {

class VirtualBoard;

std::shared_ptr<UbloxReceiver> attachReceiver(
    VirtualBoard& board, const std::string& path = UbloxReceiver::kDefaultDevice);

}  // namespace sim
