// A 32 KiB ferroelectric RAM on I2C: a write's first two bytes load the 16-bit address counter
// (high byte first, the top bit ignored), data follow; reads continue from the counter. The
// counter advances by one per byte and wraps at the end of the memory.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "drivers/board1/FramMemoryMap.h"
#include "sim/board/I2cDevice.h"

namespace sim {

class FramMemory : public I2cDevice {
  public:
    static constexpr size_t kBytes = FramMemoryMap::kBytes;

    FramMemory();

    bool write(const uint8_t* data, size_t length) override;
    bool read(uint8_t* data, size_t length) override;

    std::vector<uint8_t> bytes(uint16_t address, size_t count) const;
    void load(uint16_t address, const std::vector<uint8_t>& content);
    uint16_t counter() const;

  private:
    mutable std::mutex mutex;
    std::vector<uint8_t> memory;
    uint16_t addressCounter = 0;
};

}  // namespace sim
