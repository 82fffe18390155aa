/*
 * Books bus time on the real monotonic clock and sleeps it off. reserve queues a transfer by
 * moving busyUntilNs forward under the mutex, and waitOut sleeps without that mutex, so other
 * callers can book behind it meanwhile. An end time of zero means there is nothing to wait for.
 */
#include "sim/board/SpiController.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

namespace sim {

namespace {

constexpr uint64_t kBitsPerByte = 8;
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;

uint64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * kNanosecondsPerSecond +
           static_cast<uint64_t>(now.tv_nsec);
}

void sleepUntil(uint64_t nanoseconds) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    until.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    // The deadline is absolute, so going back to sleep after a signal does not lengthen the wait.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

uint64_t SpiController::busNanoseconds(size_t length, uint32_t speedHz) {
    if (speedHz == 0) {
        return 0;
    }
    // Multiplying first keeps the precision: 4 bytes at 1 MHz are 32 * 10^9 / 10^6 = 32000 ns.
    return static_cast<uint64_t>(length) * kBitsPerByte * kNanosecondsPerSecond / speedHz;
}

SpiController::Slot SpiController::reserve(size_t length, uint32_t speedHz) {
    const uint64_t bus = busNanoseconds(length, speedHz);
    if (bus == 0 || clock.isVirtual()) {
        return {};
    }
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t now = monotonicNanoseconds();
    // With now at 1000, the bus taken until 5000 and 3000 of bus time, the transfer starts at
    // 5000, ends at 8000 and counts 4000 as waited.
    const uint64_t start = std::max(now, busyUntilNs);
    busyUntilNs = start + bus;
    ++totals.transfers;
    if (start > now) {
        ++totals.delayed;
        totals.waitedNs += start - now;
        totals.longestWaitNs = std::max(totals.longestWaitNs, start - now);
    }
    return {busyUntilNs};
}

void SpiController::waitOut(const Slot& slot) {
    if (slot.endNs != 0) {
        sleepUntil(slot.endNs);
    }
}

SpiController::Contention SpiController::contention() const {
    std::lock_guard<std::mutex> lock(mutex);
    return totals;
}

}  // namespace sim
