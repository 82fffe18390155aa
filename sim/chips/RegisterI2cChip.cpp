/*
 * Serves bus transfers and direct register access under one mutex, so that a thread using reg() or
 * setReg() finds each transfer either not begun or complete.
 */
#include "sim/chips/RegisterI2cChip.h"

namespace sim {

bool RegisterI2cChip::write(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    if (length == 0) {
        return true;
    }
    pointer = data[0];
    for (size_t i = 1; i < length; ++i) {
        // The 8-bit pointer wraps from 255 to 0, which keeps every access inside the 256
        // registers.
        registers[pointer++] = data[i];
    }
    return true;
}

bool RegisterI2cChip::read(uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < length; ++i) {
        data[i] = registers[pointer++];
    }
    return true;
}

uint8_t RegisterI2cChip::reg(uint8_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return registers[index];
}

void RegisterI2cChip::setReg(uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    registers[index] = value;
}

}  // namespace sim
