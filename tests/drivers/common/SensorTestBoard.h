// What the sensor driver tests share: a fresh board per test on the virtual clock, either
// bare (the test attaches chips of its own) or with the board's inertial sensors and
// barometer emulated, and the frames a driver sent to a SPI device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/board/VirtualBoard.h"
#include "sim/wiring/InertialAndBarometerWiring.h"

class VirtualClockBoard : public testing::Test {
  protected:
    void SetUp() override {
        board.useVirtualClock();
        board.install();
    }

    sim::VirtualBoard board;
};

class InertialChipsOnBoard : public VirtualClockBoard {
  protected:
    void SetUp() override {
        VirtualClockBoard::SetUp();
        chips = sim::attachInertialAndBarometer(board);
    }

    sim::InertialAndBarometerWiring chips;
};

// The transmitted bytes of each transfer to the device, in order.
inline std::vector<std::vector<uint8_t>> sentFrames(sim::VirtualBoard& board, const char* device) {
    std::vector<std::vector<uint8_t>> frames;
    for (const sim::Access& a : board.record().spiTransfers(device)) {
        frames.push_back(a.tx);
    }
    return frames;
}
