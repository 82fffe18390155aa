// The Pi's one SPI controller, shared by all its chip selects. A transfer holds the bus for
// its bus time, eight clocks a byte at the transfer's speed; one that arrives meanwhile, on
// any chip select, waits behind it, as the kernel's driver queues the messages of every chip
// select on the one controller. A spidev transfer returns once its last byte is out, so each
// caller waits out its own bus time too. A receiver read at 50 kHz therefore delays the
// inertial sensors' next read as it would on the board, and a stall shows in halvane-sim.
//
// Waiting is sleeping, never spinning: a thread's processor time stays what the program costs.
// Under the board's virtual clock no transfer takes time, since no time passes there but what
// the program sleeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sim/board/VirtualClock.h"

namespace sim {

class SpiController {
  public:
    struct Contention {
        uint64_t transfers = 0;  // transfers that took bus time
        uint64_t delayed = 0;    // of them, those that found the bus taken
        uint64_t waitedNs = 0;   // what they waited for it, together
        uint64_t longestWaitNs = 0;
    };

    explicit SpiController(const VirtualClock& clock) : clock(clock) {}

    // The time `length` bytes hold the bus at `speedHz`, in nanoseconds; 0 at speed 0.
    static uint64_t busNanoseconds(size_t length, uint32_t speedHz);

    // When a transfer's bus time ends, on the monotonic clock; 0 for one that takes none.
    struct Slot {
        uint64_t endNs = 0;
    };
    // Books the bus for one transfer: it starts when the transfers booked before it, on any
    // chip select, have ended, and holds the bus for its bus time.
    Slot reserve(size_t length, uint32_t speedHz);
    // Returns when the slot is over.
    static void waitOut(const Slot& slot);

    Contention contention() const;

  private:
    const VirtualClock& clock;
    mutable std::mutex mutex;
    uint64_t busyUntilNs = 0;  // monotonic clock
    Contention totals;
};

}  // namespace sim
