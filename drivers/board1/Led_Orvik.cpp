#include "Led_Orvik.h"

#include <cstdint>

#include "drivers/common/ColorElements.h"
#include "drivers/common/Pin.h"

namespace {

constexpr uint8_t kPwmChipAddress = 0x40;
constexpr uint8_t kRedOutput = 2;
constexpr uint8_t kGreenOutput = 1;
constexpr uint8_t kBlueOutput = 0;
// The elements are active-low: an output held low lights its element.
constexpr uint16_t kLit = 0;
constexpr uint16_t kDark = 4095;

}  // namespace

Led_Orvik::Led_Orvik() : pwmChip(kPwmChipAddress) {}

bool Led_Orvik::initialize() {
    const uint8_t outputEnablePin = 27;
    Orvik::Pin outputEnable(outputEnablePin);
    if (!outputEnable.init()) {
        return false;
    }
    outputEnable.setMode(Orvik::Pin::GpioModeOutput);
    outputEnable.write(0);
    pwmChip.initialize();
    return true;
}

void Led_Orvik::setColor(Colors color) {
    const ColorElements* lit = ColorElements::of(color);
    if (lit == nullptr) {
        return;
    }
    pwmChip.setPWM(kRedOutput, lit->red ? kLit : kDark);
    pwmChip.setPWM(kGreenOutput, lit->green ? kLit : kDark);
    pwmChip.setPWM(kBlueOutput, lit->blue ? kLit : kDark);
}
