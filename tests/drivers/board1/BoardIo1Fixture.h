// A fresh first-generation board per test, on the virtual clock, with its I/O chips (the PWM
// controller, the converter, the FRAM) emulated and the PPM source attached but not started.
#pragma once

#include <gtest/gtest.h>

#include "sim/board/VirtualBoard.h"
#include "sim/wiring/BoardIoWiring.h"

class BoardIo1OnBoard : public testing::Test {
  protected:
    void SetUp() override {
        board.install();
        board.useVirtualClock();
        io = sim::attachBoardIo1(board, false);
    }

    sim::VirtualBoard board;
    sim::BoardIo1 io;
};
