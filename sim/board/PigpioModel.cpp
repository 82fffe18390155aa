/*
 * Keeps the state behind the pigpio calls and delivers alerts to the registered functions.
 * gpioInitialise has to succeed before modes and alert functions are accepted; until then those
 * calls return -1. The mutex guards the two maps, while the single settings are atomics read
 * without it.
 */
#include "sim/board/PigpioModel.h"

namespace sim {

int PigpioModel::gpioCfgClock(unsigned micros, unsigned peripheralUsed, unsigned) {
    if (up.load()) {
        record.addViolation("gpioCfgClock after gpioInitialise");
    }
    sample.store(micros);
    samplePeripheral.store(peripheralUsed);
    return 0;
}

int PigpioModel::gpioInitialise() {
    if (!willStart.load() || faults.of(FaultSite::pigpio()).is(Fault::Absent)) {
        return -1;
    }
    up.store(true);
    return 79;  // the library's version number
}

int PigpioModel::gpioSetMode(unsigned gpio, unsigned gpioMode) {
    if (!up.load()) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex);
    modes[gpio] = static_cast<int>(gpioMode);
    return 0;
}

int PigpioModel::mode(unsigned gpio) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = modes.find(gpio);
    return it == modes.end() ? -1 : it->second;
}

int PigpioModel::gpioSetAlertFuncEx(unsigned gpio, platform::AlertFunction function,
                                    void* userdata) {
    if (!up.load()) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (function == nullptr) {
        alerts.erase(gpio);
    } else {
        alerts[gpio] = {function, userdata};
    }
    return 0;
}

bool PigpioModel::hasAlert(unsigned gpio) const {
    std::lock_guard<std::mutex> lock(mutex);
    return alerts.count(gpio) != 0;
}

bool PigpioModel::deliverAlert(unsigned gpio, int level, uint32_t tick) {
    const FaultState line = faults.of(FaultSite::pigpio());
    if (line.is(Fault::Silent) || line.is(Fault::ReadError)) {
        // A quiet line: the source goes on, the registered function hears nothing.
        return hasAlert(gpio);
    }
    if (line.is(Fault::Corrupt)) {
        // Only this call's copy of the tick is garbled; the clock itself is untouched.
        faults.garble(reinterpret_cast<uint8_t*>(&tick), sizeof tick);
    }
    // The lock stays held through the call below, so a removal from another thread waits until the
    // function returns. The function itself must not set a mode or an alert on this model, as the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = alerts.find(gpio);
    if (it == alerts.end()) {
        return false;
    }
    it->second.first(static_cast<int>(gpio), level, tick, it->second.second);
    return true;
}

uint32_t PigpioModel::gpioTick() const {
    // The sum wraps as unsigned arithmetic: clock 10 with offset 4294967291 gives tick 5.
    return static_cast<uint32_t>(clock.tickMicros()) + tickOffset.load();
}

}  // namespace sim
