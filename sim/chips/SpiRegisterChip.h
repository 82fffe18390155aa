// An emulated chip on SPI whose state is a file of 8-bit registers: the first byte of a
// transfer carries the read flag in bit 7 and the register address in the bits the chip
// decodes, and the bytes after it read or write one register each, consecutive ones while the
// chip advances the address, the same one while it does not. What differs from chip to chip
// stays with the chip: which registers are read-only, which write resets it, when it advances,
// when its outputs are latched and how fast it may be clocked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/SpiDevice.h"

namespace sim {

class SpiRegisterChip : public SpiDevice {
  public:
    static constexpr uint8_t READ_FLAG = 0x80;

    // Backdoor.
    void setIdentity(uint8_t whoAmI);
    void setRegister(uint8_t index, uint8_t value);
    uint8_t reg(uint8_t index) const;
    // Accesses the chip would not accept: writes to read-only registers, clock too fast.
    std::vector<std::string> violations() const;

  protected:
    // `name` opens each violation; addressMask selects the address bits of the first byte.
    SpiRegisterChip(const char* name, uint8_t addressMask, uint8_t whoAmIRegister,
                    uint8_t identity);

    // The register the first byte of a transfer addresses.
    uint8_t address(uint8_t first) const { return first & addressMask; }
    // Bytes 1 to length - 1 of a transfer: read from, or written through the chip's rules
    // to, the registers from index on.
    void exchange(bool reading, uint8_t index, bool advance, const uint8_t* tx, uint8_t* rx,
                  size_t length);
    void checkClock(uint32_t speedHz, uint32_t maxHz);
    // A 16-bit output register pair from a count, rounded and saturated at the 16-bit limits.
    void putWord(uint8_t at, double counts, bool bigEndian);

    virtual void resetRegisters() = 0;
    virtual bool readOnly(uint8_t index) const = 0;
    virtual bool resetBy(uint8_t index, uint8_t value) const = 0;

    // Guards everything below and the chip's own state; held throughout a transfer.
    mutable std::mutex mutex;
    std::array<uint8_t, 128> registers{};
    uint8_t identity;

  private:
    void writeRegister(uint8_t index, uint8_t value);

    std::string name;
    uint8_t addressMask;
    uint8_t whoAmIRegister;
    std::vector<std::string> protocolViolations;
};

}  // namespace sim
