// The BCM2835 GPIO register block as the virtual board's /dev/mem window shows it: function
// select words, GPSET0 and GPCLR0 (write-only, zero bits have no effect) and GPLEV0.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace sim {

class GpioBlock {
  public:
    static constexpr unsigned kWords = 1024;  // one 4096-byte page
    static constexpr unsigned kGPFSEL0 = 0;
    static constexpr unsigned kGPSET0 = 7;
    static constexpr unsigned kGPCLR0 = 10;
    static constexpr unsigned kGPLEV0 = 13;

    uint32_t load(unsigned word) const;
    void store(unsigned word, uint32_t value);

    // 0 input, 1 output, other alternate functions as the three bits say.
    unsigned function(unsigned pin) const;
    bool isOutput(unsigned pin) const { return function(pin) == 1; }
    // The line's level: the output latch for an output, the outside level for an input.
    int level(unsigned pin) const;
    // The level the outside world drives onto an input line.
    void setInputLevel(unsigned pin, int level);
    // Function-select word as stored (for tests of neighbouring pins).
    uint32_t functionSelect(unsigned word) const { return load(kGPFSEL0 + word); }

  private:
    uint32_t levelsLocked() const;

    mutable std::mutex mutex;
    std::array<uint32_t, kWords> words{};
    uint32_t outputLatch = 0;
    uint32_t inputLevels = 0;
};

}  // namespace sim
