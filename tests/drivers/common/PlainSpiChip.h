// A register file on SPI with no behaviour of its own: the first byte's read flag and address
// select the register, and every burst advances. For driver tests that need exact raw bytes.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/board/SpiDevice.h"

class PlainSpiChip : public sim::SpiDevice {
  public:
    explicit PlainSpiChip(uint8_t addressMask = 0x7F) : mask(addressMask) {}

    void transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (length == 0) {
            return;
        }
        uint8_t index = tx[0] & mask;
        for (size_t i = 1; i < length; ++i) {
            if (tx[0] & 0x80) {
                rx[i] = registers[index];
            } else {
                registers[index] = tx[i];
            }
            index = static_cast<uint8_t>((index + 1) & mask);
        }
    }

    void set(uint8_t index, std::initializer_list<uint8_t> bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        for (uint8_t b : bytes) {
            registers[index++ & mask] = b;
        }
    }
    uint8_t reg(uint8_t index) const {
        std::lock_guard<std::mutex> lock(mutex);
        return registers[index & mask];
    }

  private:
    mutable std::mutex mutex;
    std::array<uint8_t, 256> registers{};
    uint8_t mask;
};
