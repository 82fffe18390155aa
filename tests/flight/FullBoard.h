// A whole virtual Orvik board of one generation with the satellite receiver attached: every
// chip the program talks to.
#pragma once

#include <memory>

#include "flight/FlightDevices.h"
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
    // The program's LED maps its pins on this board: release it while the board is there.
    ~FullBoard() {
        board.stopThreads();
        led.reset();
    }
    FullBoard(const FullBoard&) = delete;
    FullBoard& operator=(const FullBoard&) = delete;

    sim::OrvikBoard board;
    std::shared_ptr<sim::UbloxReceiver> receiver;
};

}  // namespace flighttest
