// A whole virtual Orvik board of one generation, installed, with the program's LED released
// before the board goes.
#pragma once

#include <memory>

#include "flight/FlightDevices.h"
#include "sim/wiring/OrvikBoard.h"

namespace flighttest {

class FullBoard {
  public:
    // generation 1 or 2; the first generation's PPM receiver starts only when asked.
    explicit FullBoard(int generation, bool startPpm = false)
        : board(generation, startPpm), receiver(&board.receiver()) {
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
    sim::UbloxReceiver* receiver;
};

}  // namespace flighttest
