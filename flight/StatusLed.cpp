#include "flight/StatusLed.h"

void StatusLed::light(Led& led) {
    led.setColor(Green);
    target.store(&led);
    if (flags.fetch_or(kLit) & kFailed) {
        led.setColor(Red);
    }
}

void StatusLed::reportFailure() {
    if (flags.fetch_or(kFailed) & kLit) {
        target.load()->setColor(Red);
    }
}

void StatusLed::reset() {
    flags.store(0);
    target.store(nullptr);
}
