/*
 * Keeps the register file that emulated SPI chips share and applies each chip's own rules to what
 * the host writes. A derived chip's transfer passes through checkClock() and exchange(), which ask
 * readOnly() and resetBy() about each written byte; refusals collect as texts for violations().
 * The public methods lock the mutex themselves, while the protected ones expect the caller to hold
 * it.
 */
#include "sim/chips/SpiRegisterChip.h"

#include <algorithm>
#include <cmath>

namespace sim {

SpiRegisterChip::SpiRegisterChip(const char* name, uint8_t addressMask, uint8_t whoAmIRegister,
                                 uint8_t identity)
    : identity(identity), name(name), addressMask(addressMask), whoAmIRegister(whoAmIRegister) {}

void SpiRegisterChip::setIdentity(uint8_t whoAmI) {
    std::lock_guard<std::mutex> lock(mutex);
    identity = whoAmI;
    registers[whoAmIRegister] = whoAmI;
}

// Goes past readOnly() and resetBy(), so a test can fill an output register that the host may only
// read.
void SpiRegisterChip::setRegister(uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    registers[index & addressMask] = value;
}

uint8_t SpiRegisterChip::reg(uint8_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return registers[index & addressMask];
}

std::vector<std::string> SpiRegisterChip::violations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return protocolViolations;
}

void SpiRegisterChip::checkClock(uint32_t speedHz, uint32_t maxHz) {
    if (speedHz > maxHz) {
        protocolViolations.push_back(name + " SPI clock too fast: " + std::to_string(speedHz));
    }
}

void SpiRegisterChip::writeRegister(uint8_t index, uint8_t value) {
    if (readOnly(index)) {
        protocolViolations.push_back(name + " write to read-only register " +
                                     std::to_string(index));
        return;
    }
    if (resetBy(index, value)) {
        resetRegisters();
        return;
    }
    registers[index] = value;
}

void SpiRegisterChip::exchange(bool reading, uint8_t index, bool advance, const uint8_t* tx,
                               uint8_t* rx, size_t length) {
    for (size_t i = 1; i < length; ++i) {
        if (reading) {
            rx[i] = registers[index];
        } else {
            writeRegister(index, tx[i]);
        }
        if (advance) {
            // The mask wraps the address: with 0x7F, register 127 is followed by 0.
            index = static_cast<uint8_t>((index + 1) & addressMask);
        }
    }
}

void SpiRegisterChip::putWord(uint8_t at, double counts, bool bigEndian) {
    // Clamping comes before the conversion to int: 40000 counts become 32767, stored as 0x7F and
    // 0xFF, while -2 becomes 0xFFFE.
    int value = static_cast<int>(std::clamp(std::round(counts), -32768.0, 32767.0));
    auto word = static_cast<uint16_t>(value & 0xFFFF);
    auto low = static_cast<uint8_t>(word & 0xFF);
    auto high = static_cast<uint8_t>(word >> 8);
    registers[at] = bigEndian ? high : low;
    registers[at + 1] = bigEndian ? low : high;
}

}  // namespace sim
