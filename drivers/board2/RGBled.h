// The second-generation board's RGB LED: three active-low GPIO lines, red on 4, green on 27,
// blue on 6.
#pragma once

#include <atomic>
#include <memory>

#include "drivers/common/Led.h"
#include "drivers/common/Pin.h"

class RGBled {
  public:
    RGBled() = default;

    bool initialize();
    // Ignored until initialize() has succeeded; the control thread may call it before the
    // main thread has set the LED up.
    void setColor(Colors color);

  private:
    std::unique_ptr<Orvik::Pin> redPin;
    std::unique_ptr<Orvik::Pin> greenPin;
    std::unique_ptr<Orvik::Pin> bluePin;
    // Published after the pins are set up, so a caller that sees it sees them.
    std::atomic<bool> ready{false};
};
