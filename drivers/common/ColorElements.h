// Which of an RGB LED's red, green and blue elements each colour lights. How an element is
// lit (a line low, an output's duty cycle) is the LED's own business.
//
// Header-only: the LED classes are also delivered as separate object modules, each of which
// carries the table itself.
#pragma once

#include "drivers/common/Led.h"

struct ColorElements {
    bool red;
    bool green;
    bool blue;

    // The elements of `color`, or nullptr for a value outside Colors.
    static constexpr const ColorElements* of(Colors color);
};

// Indexed by Colors.
inline constexpr ColorElements kColorElements[] = {
    {false, false, false},  // Black
    {true, false, false},   // Red
    {false, true, false},   // Green
    {false, false, true},   // Blue
    {false, true, true},    // Cyan
    {true, false, true},    // Magenta
    {true, true, false},    // Yellow
    {true, true, true},     // White
};

constexpr const ColorElements* ColorElements::of(Colors color) {
    const int index = static_cast<int>(color);
    if (index < 0 || index >= static_cast<int>(sizeof kColorElements / sizeof kColorElements[0])) {
        return nullptr;
    }
    return &kColorElements[index];
}
