// The Pi's I2C bus 1 as /dev/i2c-1 reaches it: chips by 7-bit address, and one path that
// every transfer takes through the faults of its address and of the whole bus to the chip's
// acknowledge, recorded either way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/common/BoardMap.h"
#include "sim/board/AccessRecord.h"
#include "sim/board/FaultTable.h"
#include "sim/board/I2cDevice.h"

namespace sim {

class I2cBus {
  public:
    static constexpr const char* kDevice = BoardMap::kI2cBus;

    I2cBus(FaultTable& faults, AccessRecord& record) : faults(faults), record(record) {}

    void attach(uint8_t address, std::shared_ptr<I2cDevice> device);
    void detach(uint8_t address);
    std::shared_ptr<I2cDevice> at(uint8_t address) const;
    // The addresses that have a chip, in order.
    std::vector<uint8_t> addresses() const;

    // One transfer (start, address, bytes, stop) as read() or write() on the bus file makes
    // it: the count, or -1 with errno (EREMOTEIO when nothing acknowledged).
    ssize_t read(uint8_t address, uint8_t* data, size_t length);
    ssize_t write(uint8_t address, const uint8_t* data, size_t length);

  private:
    // A write gives tx, a read rx.
    ssize_t transfer(uint8_t address, const uint8_t* tx, uint8_t* rx, size_t length);

    FaultTable& faults;
    AccessRecord& record;
    mutable std::mutex mutex;
    std::map<uint8_t, std::shared_ptr<I2cDevice>> devices;
};

}  // namespace sim
