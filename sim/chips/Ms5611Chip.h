// MS5611 barometer at I2C address 0x77. Commands: reset, conversions of D1 (pressure) and
// D2 (temperature) at every oversampling ratio, each taking the data sheet's maximum time on
// the board clock, the 3-byte ADC read (0 unless a conversion finished since the last read,
// as on the chip) and the PROM read of words 0 to 7, word 7 carrying the CRC-4. D1 and D2
// are found from the World's pressure and temperature by inverting the data sheet's
// compensation, so that a driver computing it gives the World back.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/common/BoardMap.h"
#include "drivers/common/MS5611Registers.h"
#include "sim/board/ChipContext.h"
#include "sim/board/I2cDevice.h"

namespace sim {

class Ms5611Chip : public I2cDevice {
  public:
    static constexpr uint8_t kAddress = BoardMap::kBarometerAddress;

    explicit Ms5611Chip(ChipContext context);

    bool write(const uint8_t* data, size_t length) override;
    bool read(uint8_t* data, size_t length) override;

    // Backdoor. setCoefficients writes PROM words 1 to 6 and a matching CRC into word 7;
    // setPromWord writes one word as given (to make a bad CRC, say).
    void setCoefficients(const std::array<uint16_t, 6>& c);
    void setPromWord(int word, uint16_t value);
    std::array<uint16_t, 8> prom() const;
    // The raw results a conversion started now would yield.
    uint32_t currentD1() const;
    uint32_t currentD2() const;
    std::vector<std::string> violations() const;

    // The data sheet's CRC-4 over the eight PROM words (the CRC nibble of word 7 excluded).
    static uint8_t crc4(const std::array<uint16_t, 8>& words);
    // The data sheet's compensation, carried out exactly (no truncation): hundredths of a
    // degree and of a millibar.
    static void compensate(const std::array<uint16_t, 8>& words, double d1, double d2, double& temp,
                           double& pressure);
    // Raw results for a temperature (°C) and pressure (mbar).
    static uint32_t rawTemperature(const std::array<uint16_t, 8>& words, double celsius);
    static uint32_t rawPressure(const std::array<uint16_t, 8>& words, uint32_t d2, double mbar);

  private:
    enum class Conversion { None, D1, D2 };
    enum class Pending { Nothing, Adc, Prom };

    void command(uint8_t byte, uint64_t now);

    ChipContext context;
    mutable std::mutex mutex;
    std::array<uint16_t, 8> words{};
    Conversion converting = Conversion::None;
    uint64_t readyAt = 0;
    uint32_t converted = 0;
    bool resultWaiting = false;
    bool spoiled = false;
    Pending pending = Pending::Nothing;
    int promWord = 0;
    uint64_t resetUntil = 0;
    std::vector<std::string> protocolViolations;
};

}  // namespace sim
