// A whole virtual Orvik board of one generation with the satellite receiver attached: every
// chip the program talks to.
#pragma once

#include <memory>

#include "sim/OrvikBoard.h"
#include "sim/UbloxReceiver.h"

namespace flighttest {

class FullBoard {
  public:
    // generation 1 or 2; the first generation's PPM receiver starts only when asked.
    explicit FullBoard(int generation, bool startPpm = false) : board(generation, startPpm) {
        receiver = sim::UbloxReceiver::attach(board);
        board.install();
    }

    sim::OrvikBoard board;
    std::shared_ptr<sim::UbloxReceiver> receiver;
};

}  // namespace flighttest
