// Stand-in for machines without pigpio: the library never starts, so no alert is ever
// registered and the first-generation RC input keeps its initial channel values.
#include <sys/time.h>

#include "Pigpio.h"

namespace platform::pigpio {

int cfgClock(unsigned, unsigned, unsigned) {
    return 0;
}
int initialise() {
    return kInitFailed;
}
int setMode(unsigned, unsigned) {
    return kInitFailed;
}
int setAlertFuncEx(unsigned, AlertFunction, void*) {
    return kInitFailed;
}
uint32_t tick() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000000u +
                                 static_cast<uint64_t>(now.tv_usec));
}

}  // namespace platform::pigpio

bool platform::has_pigpio() {
    return false;
}
