/*
 * Drives the three LED lines as plain on/off outputs, so a colour is a choice of elements, not of
 * brightness. initialize() creates and sets up the pins and then raises ready; setColor() checks
 * that flag before it touches a pin, so a colour requested before the first set-up has finished is
 * dropped.
 */
#include "RGBled.h"

#include <cstdint>

#include "drivers/common/BoardMap.h"
#include "drivers/common/ColorElements.h"

namespace {

constexpr uint8_t kRedGpio = BoardMap::kLedRedGpio;
constexpr uint8_t kGreenGpio = BoardMap::kLedGreenGpio;
constexpr uint8_t kBlueGpio = BoardMap::kLedBlueGpio;
// Active-low: a line driven low lights its element.
constexpr uint8_t kLit = 0;
constexpr uint8_t kDark = 1;

}  // namespace

bool RGBled::initialize() {
    // Lowered first, so that after a failed repeat setColor() leaves the half-prepared pins alone.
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
    // Going dark before ready is raised keeps this from overwriting a colour set by another
    // thread.
    redPin->write(kDark);
    greenPin->write(kDark);
    bluePin->write(kDark);
    ready.store(true, std::memory_order_release);
    return true;
}

void RGBled::setColor(Colors color) {
    const ColorElements* lit = ColorElements::of(color);
    if (!ready.load(std::memory_order_acquire) || lit == nullptr) {
        return;
    }
    // All three every time, so the previous colour never shows through.
    redPin->write(lit->red ? kLit : kDark);
    greenPin->write(lit->green ? kLit : kDark);
    bluePin->write(lit->blue ? kLit : kDark);
}
