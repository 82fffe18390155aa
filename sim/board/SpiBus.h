// The Pi's SPI chip selects as their /dev/spidev nodes reach them: one chip a node, and one
// path that every transfer takes through the node's fault to the chip, recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/AccessRecord.h"
#include "sim/board/FaultTable.h"
#include "sim/board/SpiDevice.h"

namespace sim {

class SpiBus {
  public:
    SpiBus(FaultTable& faults, AccessRecord& record) : faults(faults), record(record) {}

    void attach(const std::string& path, std::shared_ptr<SpiDevice> device);
    std::shared_ptr<SpiDevice> at(const std::string& path) const;
    // The nodes that have a chip, in order.
    std::vector<std::string> paths() const;

    // One full-duplex transfer of `length` bytes on the chip select (tx or rx may be null):
    // the length, or -1 with errno.
    int transfer(const std::string& path, SpiDevice& chip, const uint8_t* tx, uint8_t* rx,
                 size_t length, uint32_t speedHz, unsigned bitsPerWord);

  private:
    FaultTable& faults;
    AccessRecord& record;
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<SpiDevice>> devices;
};

}  // namespace sim
