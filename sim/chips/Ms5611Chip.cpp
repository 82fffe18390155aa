/*
 * Emulates a barometer as a state machine driven by I2C writes and reads. A one-byte write is a
 * command that selects what the next read returns or starts a conversion, whose result is computed
 * from the World at once but held back until its time is up. No timer runs: each write or read
 * first compares the clock with the deadlines, then acts. Raw values come from running the
 * compensation backwards, by bisection for temperature and by a straight line for pressure. One
 * mutex guards the PROM words and the conversion state.
 */
#include "sim/chips/Ms5611Chip.h"

#include <cmath>

namespace sim {

namespace {

constexpr uint32_t kMaxRaw = 0xFFFFFF;  // 24-bit results
// Typical factory coefficients C1..C6.
constexpr std::array<uint16_t, 6> kTypicalCoefficients = {40127, 36924, 23317, 23282, 33464, 28312};
constexpr uint16_t kFactoryWord0 = 0x0000;
constexpr uint16_t kSerialWord7 = 0x4500;  // serial code bits above the CRC nibble

}  // namespace

// Words 0 and 7 are set before the coefficients because the CRC covers word 0 and the upper byte
// of word 7, and setCoefficients keeps the upper 12 bits of word 7.
Ms5611Chip::Ms5611Chip(ChipContext context) : context(context) {
    words[0] = kFactoryWord0;
    words[7] = kSerialWord7;
    setCoefficients(kTypicalCoefficients);
}

// Feeds 16 bytes, high byte of each word first: count 2 takes the high byte of word 1, count 3 its
// low byte. The low byte of word 7 is zeroed in the copy, so a CRC already stored there does not
// affect the result.
uint8_t Ms5611Chip::crc4(const std::array<uint16_t, 8>& prom) {
    std::array<uint16_t, 8> w = prom;
    w[7] &= 0xFF00;
    unsigned remainder = 0;
    for (int count = 0; count < 16; ++count) {
        remainder ^= (count % 2 == 1) ? (w[count >> 1] & 0x00FF) : (w[count >> 1] >> 8);
        for (int bit = 8; bit > 0; --bit) {
            remainder = (remainder & 0x8000) ? ((remainder << 1) ^ 0x3000) : (remainder << 1);
            remainder &= 0xFFFF;
        }
    }
    return static_cast<uint8_t>((remainder >> 12) & 0x000F);
}

// dT is the distance from the reference temperature. With the typical coefficients D2 = 33464 *
// 256 = 8566784 gives dT = 0 and temp = 2000, which is 20.00 °C.
void Ms5611Chip::compensate(const std::array<uint16_t, 8>& w, double d1, double d2, double& temp,
                            double& pressure) {
    const double dT = d2 - w[5] * 256.0;
    temp = 2000.0 + dT * w[6] / 8388608.0;
    double off = w[2] * 65536.0 + w[4] * dT / 128.0;
    double sens = w[1] * 32768.0 + w[3] * dT / 256.0;
    // Second-order correction for the cold range. Its terms are zero at 2000, and the extra ones
    // at -1500, so the curves have no step there. The tests and squares need the first-order temp,
    // hence t2 is subtracted last.
    if (temp < 2000.0) {
        const double t2 = dT * dT / 2147483648.0;
        double off2 = 5.0 * (temp - 2000.0) * (temp - 2000.0) / 2.0;
        double sens2 = off2 / 2.0;
        if (temp < -1500.0) {
            off2 += 7.0 * (temp + 1500.0) * (temp + 1500.0);
            sens2 += 11.0 * (temp + 1500.0) * (temp + 1500.0) / 2.0;
        }
        temp -= t2;
        off -= off2;
        sens -= sens2;
    }
    pressure = (d1 * sens / 2097152.0 - off) / 32768.0;
}

uint32_t Ms5611Chip::rawTemperature(const std::array<uint16_t, 8>& w, double celsius) {
    // The compensated temperature rises with D2: find the closest D2 by bisection.
    const double target = celsius * 100.0;
    auto temperatureOf = [&w](uint32_t d2) {
        double temp = 0.0;
        double pressure = 0.0;
        compensate(w, 0.0, d2, temp, pressure);
        return temp;
    };
    uint32_t low = 0;
    uint32_t high = kMaxRaw;
    // Ends on the lowest D2 whose temperature reaches the target, or on kMaxRaw if none does.
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (temperatureOf(middle) < target) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // The count just below may lie nearer to the target, so both neighbours are compared; a tie
    // keeps the upper one.
    if (low > 0 &&
        std::fabs(temperatureOf(low - 1) - target) < std::fabs(temperatureOf(low) - target)) {
        --low;
    }
    return low;
}

// Two evaluations, at D1 = 0 and 1, give offset and slope. For 1000 mbar at D2 = 8566784 with the
// typical coefficients, atZero is -73848 and the slope about 0.019134, so D1 is about 173848 /
// 0.019134, roughly 9.086 million. Results outside 24 bits are clamped.
uint32_t Ms5611Chip::rawPressure(const std::array<uint16_t, 8>& w, uint32_t d2, double mbar) {
    // P is linear in D1 once D2 is fixed: P = a·D1 − b.
    double temp = 0.0;
    double atZero = 0.0;
    double atOne = 0.0;
    compensate(w, 0.0, d2, temp, atZero);
    compensate(w, 1.0, d2, temp, atOne);
    const double slope = atOne - atZero;
    // Odd PROM words can make the sensitivity zero or negative; there is then no usable line to
    // invert, and the division is avoided.
    if (slope <= 0.0) {
        return 0;
    }
    double d1 = std::round((mbar * 100.0 - atZero) / slope);
    if (d1 < 0.0) {
        return 0;
    }
    return d1 > kMaxRaw ? kMaxRaw : static_cast<uint32_t>(d1);
}

void Ms5611Chip::setCoefficients(const std::array<uint16_t, 6>& c) {
    std::lock_guard<std::mutex> lock(mutex);
    for (int n = 0; n < 6; ++n) {
        words[n + 1] = c[n];
    }
    // Comes after the loop, since the CRC must cover the new coefficients.
    words[7] = static_cast<uint16_t>((words[7] & 0xFFF0) | crc4(words));
}

void Ms5611Chip::setPromWord(int word, uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    // The mask keeps the index within the eight words: 9 writes word 1.
    words[word & 7] = value;
}

std::array<uint16_t, 8> Ms5611Chip::prom() const {
    std::lock_guard<std::mutex> lock(mutex);
    return words;
}

uint32_t Ms5611Chip::currentD2() const {
    return rawTemperature(prom(), context.world().snapshot().temperatureC);
}

uint32_t Ms5611Chip::currentD1() const {
    WorldState world = context.world().snapshot();
    // One copy of the PROM serves both steps, so a concurrent setCoefficients cannot mix two sets.
    // prom() takes the mutex itself and must not be called with it held.
    std::array<uint16_t, 8> w = prom();
    return rawPressure(w, rawTemperature(w, world.temperatureC), world.pressureMbar);
}

std::vector<std::string> Ms5611Chip::violations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return protocolViolations;
}

// Runs with the mutex already held by write, so it uses words directly; calling prom() here would
// deadlock.
void Ms5611Chip::command(uint8_t byte, uint64_t now) {
    using MS5611Registers::Command;
    using MS5611Registers::command;
    if (byte == command(Command::RESET)) {
        // Reloads the PROM; a conversion in progress is lost.
        converting = Conversion::None;
        resultWaiting = false;
        pending = Pending::Nothing;
        resetUntil = now + MS5611Registers::kResetUs;
        return;
    }
    if (byte == command(Command::ADC_READ)) {
        pending = Pending::Adc;
        return;
    }
    for (int word = 0; word < MS5611Registers::kPromWords; ++word) {
        if (byte == MS5611Registers::promRead(word)) {
            pending = Pending::Prom;
            promWord = word;
            return;
        }
    }
    const MS5611Registers::Oversampling* oversampling = nullptr;
    bool d1 = false;
    for (const auto& row : MS5611Registers::kOversampling) {
        if (byte == row.convertD1 || byte == row.convertD2) {
            oversampling = &row;
            d1 = byte == row.convertD1;
        }
    }
    const bool d2 = oversampling != nullptr && !d1;
    if (oversampling == nullptr) {
        protocolViolations.push_back("MS5611 unknown command " + std::to_string(byte));
        return;
    }
    // The violation is only recorded: the new conversion still replaces the running one.
    if (converting != Conversion::None && now < readyAt) {
        protocolViolations.push_back("MS5611 conversion command during a conversion");
    }
    // The result is fixed from the World as it is at the start; later changes do not alter it. D1
    // is computed with the D2 of the same snapshot, whichever D2 the driver has read.
    WorldState world = context.world().snapshot();
    uint32_t rawT = rawTemperature(words, world.temperatureC);
    converted = d2 ? rawT : rawPressure(words, rawT, world.pressureMbar);
    converting = d1 ? Conversion::D1 : Conversion::D2;
    readyAt = now + oversampling->conversionUs;
    resultWaiting = false;
    spoiled = false;
    pending = Pending::Nothing;
}

bool Ms5611Chip::write(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t now = context.nowMicros();
    if (now < resetUntil) {
        return false;  // busy reloading its PROM: no acknowledge
    }
    if (length != 1) {
        protocolViolations.push_back("MS5611 write of " + std::to_string(length) + " bytes");
        // An empty write is acknowledged although it is recorded; a longer one is not
        // acknowledged, and none of its bytes is executed.
        return length == 0;
    }
    // Completes a conversion whose time is up before the command is looked at, so a command
    // arriving exactly at readyAt does not count as an overlap.
    if (converting != Conversion::None && now >= readyAt) {
        converting = Conversion::None;
        resultWaiting = !spoiled;
    }
    command(data[0], now);
    return true;
}

bool Ms5611Chip::read(uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t now = context.nowMicros();
    if (now < resetUntil) {
        return false;
    }
    // Same completion step as in write, needed here because the deadline may pass between the ADC
    // read command and this read.
    if (converting != Conversion::None && now >= readyAt) {
        converting = Conversion::None;
        resultWaiting = !spoiled;
    }
    std::array<uint8_t, 3> bytes{};
    if (pending == Pending::Adc) {
        if (converting != Conversion::None) {
            // Read during a conversion: 0 now, and the conversion's result is wrong.
            spoiled = true;
        } else if (resultWaiting) {
            bytes = {static_cast<uint8_t>(converted >> 16), static_cast<uint8_t>(converted >> 8),
                     static_cast<uint8_t>(converted)};
        }
        // A result is read once; a repeated read gives 0.
        resultWaiting = false;
    } else if (pending == Pending::Prom) {
        // High byte first: 40127 is 0x9CBF and goes out as 0x9C, 0xBF.
        bytes = {static_cast<uint8_t>(words[promWord] >> 8),
                 static_cast<uint8_t>(words[promWord] & 0xFF), 0};
    } else {
        protocolViolations.push_back("MS5611 read without an ADC or PROM read command");
    }
    for (size_t i = 0; i < length; ++i) {
        data[i] = i < bytes.size() ? bytes[i] : 0;
    }
    return true;
}

}  // namespace sim
