// An SPI chip whose transfers take the time the bus needs for them, eight clocks a byte at
// the transfer's speed, as a spidev transfer blocks until its bytes are out. The satellite
// receiver's link reads one byte per transfer at 50 kHz without any other pause, so without
// this the program's satellite thread spins a whole core where on the board it mostly waits
// on the bus. Under the board's virtual clock the transfer takes no time.
#pragma once

#include <memory>

#include "sim/board/SpiDevice.h"

namespace sim {

class VirtualBoard;

class BusTimedSpi : public SpiDevice {
  public:
    // The chip must outlive this wrapper, the board too.
    BusTimedSpi(VirtualBoard& board, SpiDevice& chip);

    void transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speedHz) override;

  private:
    VirtualBoard& board;
    SpiDevice& chip;
};

}  // namespace sim
