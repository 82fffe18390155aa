// The board's clock: the real one until a test installs the virtual one, which only moves
// when someone sleeps or the test moves it.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace sim {

class VirtualClock {
  public:
    VirtualClock();

    void useVirtual(uint64_t startMicros);
    bool isVirtual() const { return virtualTime.load(); }
    // Microseconds since the epoch, of the virtual clock or the real one.
    uint64_t nowMicros() const;
    void advance(uint64_t micros);
    void set(uint64_t micros);

    // The reading that pigpio's tick counter counts from: the virtual clock itself, or real
    // microseconds since the board was made.
    uint64_t tickMicros() const;

    int gettimeofday(struct timeval* tv) const;
    // Advances the virtual clock without waiting, or sleeps for real.
    int sleep(useconds_t microseconds);

    static uint64_t realMicros();
    static uint64_t monotonicMicros();

  private:
    std::atomic<bool> virtualTime{false};
    std::atomic<uint64_t> micros{0};
    uint64_t startRealMicros;
};

}  // namespace sim
