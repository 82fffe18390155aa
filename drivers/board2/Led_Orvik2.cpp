/*
 * Hands both LED calls to the RGBled member, which drives the pins.
 */
#include "Led_Orvik2.h"

bool Led_Orvik2::initialize() {
    return rgb.initialize();
}

void Led_Orvik2::setColor(Colors color) {
    rgb.setColor(color);
}
