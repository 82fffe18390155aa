#include "Led_Orvik.h"

#include <cstdint>

#include "drivers/common/Pin.h"

namespace {

constexpr uint8_t kPwmChipAddress = 0x40;
constexpr uint8_t kRedOutput = 2;
constexpr uint8_t kGreenOutput = 1;
constexpr uint8_t kBlueOutput = 0;
// The elements are active-low: an output held low lights its element.
constexpr uint16_t kLit = 0;
constexpr uint16_t kDark = 4095;

struct Levels {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

// Indexed by Colors; Black and White as on the second-generation LED.
constexpr Levels kLevels[] = {
    {kDark, kDark, kDark},  // Black
    {kLit, kDark, kDark},   // Red
    {kDark, kLit, kDark},   // Green
    {kDark, kDark, kLit},   // Blue
    {kDark, kLit, kLit},    // Cyan
    {kLit, kDark, kLit},    // Magenta
    {kLit, kLit, kDark},    // Yellow
    {kLit, kLit, kLit},     // White
};
constexpr int kColorCount = sizeof kLevels / sizeof kLevels[0];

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
    int index = static_cast<int>(color);
    if (index < 0 || index >= kColorCount) {
        return;
    }
    const Levels& levels = kLevels[index];
    pwmChip.setPWM(kRedOutput, levels.red);
    pwmChip.setPWM(kGreenOutput, levels.green);
    pwmChip.setPWM(kBlueOutput, levels.blue);
}
