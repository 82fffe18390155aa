#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/board/I2cDevice.h"

namespace sim {

// A plain I2C chip with 256 byte registers: a write's first byte sets the register pointer,
// further bytes are stored from there on, and reads return bytes from the pointer on; the
// pointer advances by one per byte. Enough for tests of the bus access itself.
class RegisterI2cChip : public I2cDevice {
  public:
    bool write(const uint8_t* data, size_t length) override;
    bool read(uint8_t* data, size_t length) override;

    uint8_t reg(uint8_t index) const;
    void setReg(uint8_t index, uint8_t value);

  private:
    mutable std::mutex mutex;
    std::array<uint8_t, 256> registers{};
    uint8_t pointer = 0;
};

}  // namespace sim
