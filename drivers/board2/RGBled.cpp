#include "RGBled.h"

#include <cstdint>

namespace {

constexpr uint8_t kRedGpio = 4;
constexpr uint8_t kGreenGpio = 27;
constexpr uint8_t kBlueGpio = 6;
// Active-low: a line driven low lights its element.
constexpr uint8_t kLit = 0;
constexpr uint8_t kDark = 1;

struct Levels {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// Indexed by Colors.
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

bool RGBled::initialize() {
    ready.store(false, std::memory_order_release);
    redPin = std::make_unique<Orvik::Pin>(kRedGpio);
    greenPin = std::make_unique<Orvik::Pin>(kGreenGpio);
    bluePin = std::make_unique<Orvik::Pin>(kBlueGpio);
    if (!redPin->init() || !greenPin->init() || !bluePin->init()) {
        return false;
    }
    redPin->setMode(Orvik::Pin::GpioModeOutput);
    greenPin->setMode(Orvik::Pin::GpioModeOutput);
    bluePin->setMode(Orvik::Pin::GpioModeOutput);
    redPin->write(kDark);
    greenPin->write(kDark);
    bluePin->write(kDark);
    ready.store(true, std::memory_order_release);
    return true;
}

void RGBled::setColor(Colors color) {
    int index = static_cast<int>(color);
    if (!ready.load(std::memory_order_acquire) || index < 0 || index >= kColorCount) {
        return;
    }
    // All three every time, so the previous colour never shows through.
    redPin->write(kLevels[index].red);
    greenPin->write(kLevels[index].green);
    bluePin->write(kLevels[index].blue);
}
