// The PWM controller chip's output-enable line, GPIO 27, active low: while it is held low the
// chip drives its outputs, the LED's and the RC channels' alike.
//
// Header-only: the classes that use it are also delivered as separate object modules, each of
// which carries this code itself.
#pragma once

#include <cstdint>

#include "drivers/common/BoardMap.h"
#include "drivers/common/Pin.h"

class PwmOutputEnable {
  public:
    // Drives the line low; false when the GPIO registers cannot be reached (not root).
    static bool enable() {
        Orvik::Pin line(kGpio);
        if (!line.init()) {
            return false;
        }
        line.setMode(Orvik::Pin::GpioModeOutput);
        line.write(kEnabled);
        return true;
    }

  private:
    static constexpr uint8_t kGpio = BoardMap::kPwmOutputEnableGpio;
    static constexpr uint8_t kEnabled = 0;
};
