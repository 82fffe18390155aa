/*
 * Plays an ADC behind a register pointer, with conversions that take time on the board's clock. No
 * timer runs: a register read or a full register write first settles whatever has come due by
 * then, sampling the world at that moment. Malformed writes are still acknowledged but leave a
 * note in a list that tests can fetch. One mutex guards the registers, the conversion state and
 * both logs.
 */
#include "sim/chips/Ads1115Chip.h"

#include <algorithm>
#include <cmath>

#include "sim/world/BatteryPack.h"

namespace sim {

namespace {

using namespace ADS1115Registers;

}  // namespace

Ads1115Chip::Ads1115Chip(ChipContext context) : context(context) {}

uint64_t Ads1115Chip::conversionMicros(unsigned rate) {
    return kConversionUs[rate & 7u];
}

double Ads1115Chip::fullScaleVolts(unsigned gain) {
    return kFullScaleMilliVolts[gain & 7u] / 1000.0;
}

uint16_t Ads1115Chip::codeFor(double volts, unsigned gain) {
    // Scales to a signed 16-bit code. With a full scale of 4.096 V, 1 V gives 8000 and -1 V gives
    // -8000, returned as 0xE0C0. Positive full scale would be 32768, so it clamps to 32767.
    double code = std::round(volts / fullScaleVolts(gain) * 32768.0);
    code = std::clamp(code, -32768.0, 32767.0);
    auto value = static_cast<int32_t>(code);
    return static_cast<uint16_t>(value < 0 ? value + 0x10000 : value);
}

uint16_t Ads1115Chip::measure(uint16_t settings) const {
    WorldState state = context.world().snapshot();
    std::array<double, 4> in = state.analogInputsV;
    // A positive pack voltage overrides the sense channel's own input; otherwise that input
    // stands.
    if (state.batteryVolts > 0.0) {
        in[BatteryPack::kSenseChannel] = BatteryPack::senseVolts(state.batteryVolts);
    }
    double volts = 0.0;
    switch ((settings & CONFIG_MUX_MASK) >> CONFIG_MUX_SHIFT) {
        case 0:
            volts = in[0] - in[1];
            break;
        case 1:
            volts = in[0] - in[3];
            break;
        case 2:
            volts = in[1] - in[3];
            break;
        case 3:
            volts = in[2] - in[3];
            break;
        default:
            // Values 4 to 7 select a single input against ground, so 5 reads in[1].
            volts = in[((settings & CONFIG_MUX_MASK) >> CONFIG_MUX_SHIFT) - 4];
            break;
    }
    return codeFor(volts, (settings & CONFIG_PGA_MASK) >> CONFIG_PGA_SHIFT);
}

void Ads1115Chip::settle(uint64_t now) {
    if (converting && now >= readyAt) {
        conversionRegister = measure(pendingSettings);
        converting = false;
    }
    if ((configRegister & CONFIG_MODE_MASK) == 0) {
        uint64_t period = conversionMicros((configRegister & CONFIG_DR_MASK) >> CONFIG_DR_SHIFT);
        // continuousSince stays put, so once the first period has passed every settle measures
        // afresh.
        if (now >= continuousSince + period) {
            conversionRegister = measure(configRegister);
        }
    }
}

void Ads1115Chip::startConversion(uint64_t now) {
    converting = true;
    // A copy, because the config register may be rewritten before the conversion ends; the result
    // belongs to the settings it started with.
    pendingSettings = configRegister;
    readyAt = now + conversionMicros((configRegister & CONFIG_DR_MASK) >> CONFIG_DR_SHIFT);
    started.push_back(configRegister & CONFIG_MUX_MASK);
}

bool Ads1115Chip::write(const uint8_t* data, size_t length) {
    uint64_t now = context.nowMicros();
    std::lock_guard<std::mutex> lock(mutex);
    if (length == 0) {
        return true;
    }
    if ((data[0] & ~POINTER_MASK) != 0) {
        refused.push_back("address pointer byte with bits 7 to 2 set");
    }
    pointer = data[0] & POINTER_MASK;
    // A lone pointer byte selects the register for later reads, which keep using it.
    if (length == 1) {
        return true;
    }
    if (length != 3) {
        refused.push_back("register write that is not one 16-bit word");
        return true;
    }
    // Must precede the register change, so that a result already due is taken under the old
    // settings.
    settle(now);
    auto value = static_cast<uint16_t>((data[1] << 8) | data[2]);
    switch (pointer) {
        case POINTER_CONVERSION:
            refused.push_back("write to the read-only Conversion register");
            break;
        case POINTER_CONFIG: {
            bool start = (value & CONFIG_OS) != 0;
            // The start bit is not stored; reads derive it from the conversion state.
            configRegister = static_cast<uint16_t>(value & ~CONFIG_OS);
            if ((configRegister & CONFIG_MODE_MASK) == 0) {
                // Rewriting the config in continuous mode restarts the wait for a first result.
                continuousSince = now;
            } else if (start && !converting) {
                startConversion(now);
            }
            break;
        }
        case POINTER_LO_THRESH:
            loThresh = value;
            break;
        default:
            hiThresh = value;
            break;
    }
    return true;
}

bool Ads1115Chip::read(uint8_t* data, size_t length) {
    uint64_t now = context.nowMicros();
    std::lock_guard<std::mutex> lock(mutex);
    settle(now);
    uint16_t value = 0;
    switch (pointer) {
        case POINTER_CONVERSION:
            value = conversionRegister;
            break;
        case POINTER_CONFIG:
            // OS reads 1 when no conversion is under way.
            value = static_cast<uint16_t>(configRegister | (converting ? 0 : CONFIG_OS));
            break;
        case POINTER_LO_THRESH:
            value = loThresh;
            break;
        default:
            value = hiThresh;
            break;
    }
    // High byte first, then 0xFF past the word: 0x1234 read as three bytes gives 0x12, 0x34, 0xFF.
    for (size_t i = 0; i < length; ++i) {
        data[i] = i == 0   ? static_cast<uint8_t>(value >> 8)
                  : i == 1 ? static_cast<uint8_t>(value & 0xFF)
                           : 0xFF;
    }
    return true;
}

uint16_t Ads1115Chip::config() const {
    std::lock_guard<std::mutex> lock(mutex);
    return configRegister;
}

// Does not settle, so it shows the result as of the last bus access, even if a newer one is due.
uint16_t Ads1115Chip::conversion() const {
    std::lock_guard<std::mutex> lock(mutex);
    return conversionRegister;
}

// One entry per single-shot start, in order, as masked config bits not shifted down; continuous
// mode adds none.
std::vector<uint16_t> Ads1115Chip::conversionMultiplexers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
}

std::vector<std::string> Ads1115Chip::violations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return refused;
}

}  // namespace sim
