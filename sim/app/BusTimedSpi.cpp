/*
 * Passes each transfer to the wrapped chip first, then sleeps for the time its bytes take on the
 * bus.
 */
#include "sim/app/BusTimedSpi.h"

#include <chrono>
#include <thread>

#include "sim/board/VirtualBoard.h"

namespace sim {

namespace {
constexpr double kBitsPerByte = 8.0;
}  // namespace

BusTimedSpi::BusTimedSpi(VirtualBoard& board, SpiDevice& chip) : board(board), chip(chip) {}

void BusTimedSpi::transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speedHz) {
    chip.transfer(tx, rx, length, speedHz);
    // A speed of zero has no duration to compute: the division below would give no finite time.
    if (speedHz == 0 || board.usesVirtualClock()) {
        return;
    }
    // One byte at 50 kHz is 8 / 50000 s, or 160 µs.
    const double seconds = static_cast<double>(length) * kBitsPerByte / speedHz;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace sim
