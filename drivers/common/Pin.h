// One GPIO line of the Raspberry Pi, driven through the processor's GPIO registers in a
// window of physical memory mapped from /dev/mem.
#pragma once

#include <cstdint>

namespace Orvik {

class Pin {
  public:
    enum GpioMode : uint32_t { GpioModeInput = 0, GpioModeOutput = 1 };

    explicit Pin(uint8_t pin);
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    bool init();
    void setMode(GpioMode mode);
    uint8_t read() const;
    void write(uint8_t value);
    void toggle();
    int getRaspberryPiVersion() const;
    bool _deinit();

  private:
    uint8_t pin;
    volatile uint32_t* gpio = nullptr;
    GpioMode mode = GpioModeInput;
};

}  // namespace Orvik
