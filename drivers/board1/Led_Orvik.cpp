/*
 * Shows a colour by giving each of three PWM chip outputs one of two settings, low for lit and
 * high for dark. initialize() enables the chip's outputs before it sets up the chip.
 */
#include "Led_Orvik.h"

#include <cstdint>

#include "drivers/board1/PwmOutputEnable.h"
#include "drivers/common/BoardMap.h"
#include "drivers/common/ColorElements.h"

namespace {

constexpr uint8_t kPwmChipAddress = BoardMap::kPwmChipAddress;
constexpr uint8_t kRedOutput = 2;
constexpr uint8_t kGreenOutput = 1;
constexpr uint8_t kBlueOutput = 0;
// The elements are active-low: an output held low lights its element.
constexpr uint16_t kLit = 0;
// With an on count of 0 this keeps the output high for 4095 of the 4096 counts.
constexpr uint16_t kDark = 4095;

}  // namespace

Led_Orvik::Led_Orvik() : pwmChip(kPwmChipAddress) {}

bool Led_Orvik::initialize() {
    if (!PwmOutputEnable::enable()) {
        return false;
    }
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
