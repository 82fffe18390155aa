// The MS5611's command set and timing as its data sheet gives them. The chip has no register
// file: every transfer starts with one command byte. One table gives each oversampling ratio
// its two conversion commands and its longest conversion time.
#pragma once

#include <array>
#include <cstdint>

namespace MS5611Registers {

enum class Command : uint8_t {
    ADC_READ = 0x00,    // then read 3 bytes: the last conversion's result, most significant first
    RESET = 0x1E,       // reloads the PROM
    CONVERT_D1 = 0x40,  // pressure; plus the oversampling's offset
    CONVERT_D2 = 0x50,  // temperature; plus the oversampling's offset
    PROM_READ = 0xA0,   // plus 2 × the word number (0 to 7), then read 2 bytes
};

constexpr uint8_t command(Command c) {
    return static_cast<uint8_t>(c);
}

constexpr int kPromWords = 8;
constexpr uint8_t promRead(int word) {
    return static_cast<uint8_t>(command(Command::PROM_READ) + 2 * word);
}

constexpr uint8_t kAdcBytes = 3;
constexpr uint8_t kPromWordBytes = 2;
constexpr uint64_t kResetUs = 2800;  // PROM reload after RESET

struct Oversampling {
    uint16_t ratio;
    uint8_t convertD1;
    uint8_t convertD2;
    uint16_t conversionUs;  // the data sheet's maximum
};

inline constexpr std::array<Oversampling, 5> kOversampling = {{
    {256, 0x40, 0x50, 600},
    {512, 0x42, 0x52, 1170},
    {1024, 0x44, 0x54, 2280},
    {2048, 0x46, 0x56, 4540},
    {4096, 0x48, 0x58, 9040},
}};

inline constexpr const Oversampling& OSR_256 = kOversampling[0];
inline constexpr const Oversampling& OSR_512 = kOversampling[1];
inline constexpr const Oversampling& OSR_1024 = kOversampling[2];
inline constexpr const Oversampling& OSR_2048 = kOversampling[3];
inline constexpr const Oversampling& OSR_4096 = kOversampling[4];

}  // namespace MS5611Registers
