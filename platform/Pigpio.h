// The pigpio binding behind the libc backend: the real library on the Pi, elsewhere a
// stand-in whose gpioInitialise reports that the library did not start.
#pragma once

#include <cstdint>

#include "Platform.h"

namespace platform::pigpio {

int cfgClock(unsigned micros, unsigned peripheral, unsigned source);
int initialise();
int setMode(unsigned gpio, unsigned mode);
int setAlertFuncEx(unsigned gpio, AlertFunction function, void* userdata);
uint32_t tick();

// pigpio's result for a library that failed to start.
constexpr int kInitFailed = -1;

}  // namespace platform::pigpio
