/*
 * Answers time queries from the real clock or from one atomic microsecond counter, checking the
 * mode flag on each query. In virtual mode time stands still until a sleep, advance or set moves
 * the counter. Tick readings in real mode count from construction instead of the epoch.
 */
#include "sim/board/VirtualClock.h"

#include <time.h>

#include <thread>

#include "platform/Platform.h"

namespace sim {

VirtualClock::VirtualClock() : startRealMicros(realMicros()) {}

uint64_t VirtualClock::realMicros() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

uint64_t VirtualClock::monotonicMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void VirtualClock::useVirtual(uint64_t startMicros) {
    // Stored before the flag, so a thread that sees virtual time on does not read the counter's
    // earlier value.
    micros.store(startMicros);
    virtualTime.store(true);
}

uint64_t VirtualClock::nowMicros() const {
    return virtualTime.load() ? micros.load() : realMicros();
}

void VirtualClock::advance(uint64_t by) {
    micros.fetch_add(by);
}

void VirtualClock::set(uint64_t to) {
    micros.store(to);
}

uint64_t VirtualClock::tickMicros() const {
    return virtualTime.load() ? micros.load() : realMicros() - startRealMicros;
}

int VirtualClock::gettimeofday(struct timeval* tv) const {
    if (!virtualTime.load()) {
        return platform::libc().gettimeofday(tv);
    }
    uint64_t now = micros.load();
    tv->tv_sec = static_cast<time_t>(now / 1000000u);
    tv->tv_usec = static_cast<suseconds_t>(now % 1000000u);
    return 0;
}

int VirtualClock::sleep(useconds_t microseconds) {
    if (!virtualTime.load()) {
        return platform::libc().usleep(microseconds);
    }
    // Sleeps of several threads add up: two of 100 us move the clock by 200 us.
    micros.fetch_add(microseconds);
    // Lets the other program threads run, as a real sleep would.
    std::this_thread::yield();
    return 0;
}

}  // namespace sim
