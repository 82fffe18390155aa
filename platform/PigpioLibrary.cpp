// Binding to the installed pigpio library (libpigpio on the Raspberry Pi).
#include "Pigpio.h"

extern "C" {
// Declared by hand, so the build needs no pigpio header. C linkage carries no argument types: a
// signature that differs from the library's would still link and then misbehave.
int gpioCfgClock(unsigned cfgMicros, unsigned cfgPeripheral, unsigned cfgSource);
int gpioInitialise(void);
int gpioSetMode(unsigned gpio, unsigned mode);
int gpioSetAlertFuncEx(unsigned user_gpio, void (*f)(int, int, uint32_t, void*), void* userdata);
uint32_t gpioTick(void);
}

namespace platform::pigpio {

int cfgClock(unsigned micros, unsigned peripheral, unsigned source) {
    return ::gpioCfgClock(micros, peripheral, source);
}
int initialise() {
    return ::gpioInitialise();
}
int setMode(unsigned gpio, unsigned mode) {
    return ::gpioSetMode(gpio, mode);
}
int setAlertFuncEx(unsigned gpio, AlertFunction function, void* userdata) {
    return ::gpioSetAlertFuncEx(gpio, function, userdata);
}
uint32_t tick() {
    return ::gpioTick();
}

}  // namespace platform::pigpio

bool platform::has_pigpio() {
    return true;
}
