/*
 * Lets the order of atomic flag updates decide which thread colours the LED, so that Red outlasts
 * Green.
 */
#include "flight/StatusLed.h"

void StatusLed::light(Led& led) {
    led.setColor(Green);
    // Stored before kLit is set, since reportFailure uses target as soon as it sees that bit.
    target.store(&led);
    if (flags.fetch_or(kLit) & kFailed) {
        led.setColor(Red);
    }
    flags.fetch_or(kSettled);
}

void StatusLed::reportFailure() {
    if (flags.fetch_or(kFailed) & kLit) {
        target.load()->setColor(Red);
    }
}

void StatusLed::showSignalLost(bool lost) {
    if (lost == signalLostShown.load(std::memory_order_relaxed) || (flags.load() & kSettled) == 0) {
        return;
    }
    signalLostShown.store(lost, std::memory_order_relaxed);
    target.load()->setColor(lost || failed() ? Red : Green);
}

void StatusLed::reset() {
    flags.store(0);
    target.store(nullptr);
    signalLostShown.store(false, std::memory_order_relaxed);
}
