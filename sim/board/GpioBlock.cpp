/*
 * Models the registers as plain words, with the output latch and the outside levels kept apart
 * from them. Writes to the set and clear words change only the latch, and line levels are worked
 * out at each read from the function-select words, so a change of function shows at once.
 * levelsLocked() expects the caller to hold the mutex, which cannot be locked twice.
 */
#include "sim/board/GpioBlock.h"

namespace sim {

uint32_t GpioBlock::levelsLocked() const {
    uint32_t outputs = 0;
    for (unsigned pin = 0; pin < 32; ++pin) {
        // Ten pins share a word, three bits each: pin 17 is in word 1, shifted by 3 * 7 = 21.
        unsigned fsel = (words[kGPFSEL0 + pin / 10] >> (3 * (pin % 10))) & 7u;
        if (fsel == 1) {
            outputs |= 1u << pin;
        }
    }
    // The latch keeps its bit while a pin is an input, so a level set beforehand appears when the
    // pin becomes an output.
    return (outputLatch & outputs) | (inputLevels & ~outputs);
}

uint32_t GpioBlock::load(unsigned word) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (word >= kWords) {
        return 0;
    }
    switch (word) {
        case kGPSET0:
        case kGPCLR0:
            return 0;  // write-only
        case kGPLEV0:
            return levelsLocked();
        default:
            return words[word];
    }
}

void GpioBlock::store(unsigned word, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (word >= kWords) {
        return;
    }
    switch (word) {
        case kGPSET0:
            outputLatch |= value;
            break;
        case kGPCLR0:
            outputLatch &= ~value;
            break;
        case kGPLEV0:
            break;  // read-only
        default:
            words[word] = value;
    }
}

unsigned GpioBlock::function(unsigned pin) const {
    std::lock_guard<std::mutex> lock(mutex);
    // Pins 0 to 53 stay within select words 0 to 5; pin 70 would already index word 7, which is
    // GPSET0. Levels cover only the first 32 pins.
    if (pin >= 54) {
        return 0;
    }
    return (words[kGPFSEL0 + pin / 10] >> (3 * (pin % 10))) & 7u;
}

int GpioBlock::level(unsigned pin) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (pin >= 32) {
        return 0;
    }
    return static_cast<int>((levelsLocked() >> pin) & 1u);
}

void GpioBlock::setInputLevel(unsigned pin, int level) {
    std::lock_guard<std::mutex> lock(mutex);
    if (pin >= 32) {
        return;
    }
    // Kept even while the pin is an output, where it stays hidden until the pin is an input again.
    if (level != 0) {
        inputLevels |= 1u << pin;
    } else {
        inputLevels &= ~(1u << pin);
    }
}

}  // namespace sim
