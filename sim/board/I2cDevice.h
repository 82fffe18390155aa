#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// A chip at one I2C bus address. Each call is one bus transfer (start, address, bytes, stop);
// false means the chip did not acknowledge.
class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    virtual bool write(const uint8_t* data, size_t length) = 0;
    virtual bool read(uint8_t* data, size_t length) = 0;
};

}  // namespace sim
