#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// A chip on one SPI chip select. One call is one transfer with the chip selected throughout:
// the chip sees every transmitted byte and fills every received one.
class SpiDevice {
  public:
    virtual ~SpiDevice() = default;
    virtual void transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speedHz) = 0;
};

}  // namespace sim
