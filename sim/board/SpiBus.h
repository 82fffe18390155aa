// The Pi's SPI chip selects as their /dev/spidev nodes reach them: one chip a node, and one
// path that every transfer takes through the node's fault to the chip, recorded, and over
// the one controller that all chip selects share.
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
#include "sim/board/SpiController.h"
#include "sim/board/SpiDevice.h"

namespace sim {

class SpiBus {
  public:
    SpiBus(FaultTable& faults, AccessRecord& record, const VirtualClock& clock)
        : faults(faults), record(record), controller(clock) {}

    void attach(const std::string& path, std::shared_ptr<SpiDevice> device);
    std::shared_ptr<SpiDevice> at(const std::string& path) const;
    // The nodes that have a chip, in order.
    std::vector<std::string> paths() const;

    // One full-duplex transfer of `length` bytes on the chip select (tx or rx may be null):
    // the length, or -1 with errno. It returns when its bus time is over, which begins when
    // the transfers before it, on any chip select, have ended; a transfer that fails does not
    // reach the bus.
    int transfer(const std::string& path, SpiDevice& chip, const uint8_t* tx, uint8_t* rx,
                 size_t length, uint32_t speedHz, unsigned bitsPerWord);

    SpiController::Contention contention() const { return controller.contention(); }

  private:
    FaultTable& faults;
    AccessRecord& record;
    SpiController controller;
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<SpiDevice>> devices;
};

}  // namespace sim
