// The names the program's worker threads give themselves at their start, so that `top -H`,
// `ps -L` and /proc/PID/task/TID/comm tell them apart. The main thread, which runs the
// attitude loop, keeps the program's name: `ps`, `pidof` and the journal know the process by
// it.
#pragma once

#include <cstddef>

namespace threadName {

constexpr const char* kControl = "halvane-ctl";
constexpr const char* kSatellite = "halvane-sat";
constexpr const char* kBarometer = "halvane-baro";
constexpr const char* kTelemetry = "halvane-tlm";
constexpr const char* kBattery = "halvane-bat";

// The kernel keeps 15 characters of a thread's name and refuses a longer one.
constexpr size_t kLongest = 15;
constexpr bool fits(const char* name) {
    size_t n = 0;
    while (name[n] != '\0') {
        ++n;
    }
    return n <= kLongest;
}
static_assert(fits(kControl) && fits(kSatellite) && fits(kBarometer) && fits(kTelemetry) &&
                  fits(kBattery),
              "a thread name the kernel would refuse");

}  // namespace threadName
