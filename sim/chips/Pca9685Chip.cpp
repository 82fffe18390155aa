/*
 * Emulates a PWM controller as 256 byte registers behind an I2C register pointer. The first byte
 * of a write sets the pointer, and each further byte passes through store, which applies the rules
 * of the addressed register and logs refused writes, before advance moves the pointer. Nothing is
 * simulated over time: output works out a channel's pulse from the registers when asked. One mutex
 * guards registers, pointer and log.
 */
#include "sim/chips/Pca9685Chip.h"

#include <cstdio>

namespace sim {

using namespace PCA9685Registers;

namespace {

constexpr uint8_t at(Register r) {
    return PCA9685Registers::reg(r);
}

constexpr uint8_t kPowerOnMode1 = MODE1_POWER_ON;
constexpr uint8_t kPowerOnMode2 = MODE2_POWER_ON;
constexpr uint8_t kPowerOnPrescale = PRE_SCALE_POWER_ON;
constexpr uint8_t kSubaddresses[] = {0xE2, 0xE4, 0xE8, 0xE0};  // SUBADR1 to 3, ALLCALLADR

std::string hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

// Registers not set here start at zero. Offset 3 within a channel's four bytes is its OFF_H, so
// each channel starts fully off.
Pca9685Chip::Pca9685Chip(std::function<bool()> outputsEnabled)
    : outputsEnabled(std::move(outputsEnabled)) {
    registers[at(Register::MODE1)] = kPowerOnMode1;
    registers[at(Register::MODE2)] = kPowerOnMode2;
    for (unsigned i = 0; i < 4; ++i) {
        registers[at(Register::SUBADR1) + i] = kSubaddresses[i];
    }
    for (unsigned channel = 0; channel < kChannels; ++channel) {
        registers[at(Register::LED0_ON_L) + 4 * channel + 3] = LED_FULL;
    }
    registers[at(Register::ALL_LED_OFF_H)] = LED_FULL;
    registers[at(Register::PRE_SCALE)] = kPowerOnPrescale;
}

// Called after store, so a MODE1 write that changes AI already governs the next byte of the same
// transfer. Without AI, further bytes hit the same register. A pointer beyond LED15_OFF_H climbs
// to 255 and wraps to 0 through uint8_t.
void Pca9685Chip::advance() {
    // With AI set the pointer walks the registers, rolling over after at(Register::LED15_OFF_H).
    if ((registers[at(Register::MODE1)] & MODE1_AI) == 0) {
        return;
    }
    pointer = pointer == at(Register::LED15_OFF_H) ? at(Register::MODE1)
                                                   : static_cast<uint8_t>(pointer + 1);
}

void Pca9685Chip::writeMode1(uint8_t value) {
    uint8_t old = registers[at(Register::MODE1)];
    bool wasAsleep = (old & MODE1_SLEEP) != 0;
    bool sleeps = (value & MODE1_SLEEP) != 0;
    // RESTART and EXTCLK are not copied from the written value; the rules below decide whether
    // they are put back.
    uint8_t next = static_cast<uint8_t>(value & ~(MODE1_RESTART | MODE1_EXTCLK));
    // EXTCLK is sticky and may only be set while the oscillator is already off.
    if ((old & MODE1_EXTCLK) != 0) {
        next |= MODE1_EXTCLK;
    } else if ((value & MODE1_EXTCLK) != 0) {
        // SLEEP must be set both before and in this write, so going to sleep and selecting the
        // external clock takes two writes.
        if (wasAsleep && sleeps) {
            next |= MODE1_EXTCLK;
        } else {
            refused.push_back("EXTCLK set while the oscillator runs: at(Register::MODE1) " +
                              hex(value));
        }
    }
    // RESTART reads 1 after the running chip is put to sleep; writing 1 awake clears it.
    bool restartPending = (old & MODE1_RESTART) != 0;
    // From awake, writing SLEEP makes RESTART read 1; waking with RESTART written as 0 leaves it
    // at 1, and writing it as 1 with SLEEP clear removes it.
    if (!wasAsleep && sleeps) {
        restartPending = true;
    }
    if ((value & MODE1_RESTART) != 0 && !sleeps) {
        restartPending = false;
    }
    if (restartPending) {
        next |= MODE1_RESTART;
    }
    registers[at(Register::MODE1)] = next;
}

// Expects the mutex to be held. A refused write leaves the register unchanged, yet write still
// acknowledges it and moves on.
void Pca9685Chip::store(uint8_t index, uint8_t value) {
    if (index == at(Register::MODE1)) {
        writeMode1(value);
    } else if (index == at(Register::PRE_SCALE)) {
        if ((registers[at(Register::MODE1)] & MODE1_SLEEP) == 0) {
            refused.push_back("at(Register::PRE_SCALE) written while awake: " + hex(value));
            return;
        }
        registers[at(Register::PRE_SCALE)] = value < kMinPrescale ? kMinPrescale : value;
    } else if (index >= at(Register::ALL_LED_ON_L) && index <= at(Register::ALL_LED_OFF_H)) {
        registers[index] = value;
        // part is 0 to 3, the byte within a channel's group: ALL_LED_OFF_H gives 3 and lands on
        // the OFF_H of each channel.
        unsigned part = index - at(Register::ALL_LED_ON_L);
        for (unsigned channel = 0; channel < kChannels; ++channel) {
            registers[at(Register::LED0_ON_L) + 4 * channel + part] = value;
        }
    } else if (index > at(Register::LED15_OFF_H) && index < at(Register::ALL_LED_ON_L)) {
        refused.push_back("write to reserved register " + hex(index));
    } else if (index == at(Register::TestMode)) {
        refused.push_back("write to the test mode register");
    } else {
        registers[index] = value;
    }
}

bool Pca9685Chip::write(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    if (length == 0) {
        return true;
    }
    // A write of one byte ends here and just positions the pointer for a following read.
    pointer = data[0];
    for (size_t i = 1; i < length; ++i) {
        store(pointer, data[i]);
        advance();
    }
    return true;
}

bool Pca9685Chip::read(uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < length; ++i) {
        data[i] = registers[pointer];
        advance();
    }
    return true;
}

// The array has 256 entries, so no uint8_t index can fall outside it.
uint8_t Pca9685Chip::reg(uint8_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return registers[index];
}

std::vector<std::string> Pca9685Chip::violations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return refused;
}

Pca9685Chip::Output Pca9685Chip::output(unsigned channel) const {
    Output out;
    if (channel >= kChannels) {
        return out;
    }
    // The callback runs before the mutex is taken, so it may call this chip's locking methods
    // without deadlock.
    bool enabled = !outputsEnabled || outputsEnabled();
    std::lock_guard<std::mutex> lock(mutex);
    const uint8_t* led = &registers[at(Register::LED0_ON_L) + 4 * channel];
    // Counts have 12 bits: the low byte plus the lower four bits of the high byte, whose LED_FULL
    // flag is masked off.
    out.onCount = static_cast<uint16_t>(led[0] | ((led[1] & 0x0F) << 8));
    out.offCount = static_cast<uint16_t>(led[2] | ((led[3] & 0x0F) << 8));
    out.fullyOff = (led[3] & LED_FULL) != 0;
    out.fullyOn = !out.fullyOff && (led[1] & LED_FULL) != 0;
    double clock =
        (registers[at(Register::MODE1)] & MODE1_EXTCLK) != 0 ? kExternalClockHz : kInternalClockHz;
    // With 4096 counts per period on the external clock, prescale 119 gives 120 / 6000 s = 20000
    // µs.
    out.periodUs = (registers[at(Register::PRE_SCALE)] + 1.0) * kCountsPerPeriod / clock * 1e6;
    out.live = enabled && (registers[at(Register::MODE1)] & MODE1_SLEEP) == 0;
    if (!out.live || out.fullyOff) {
        out.pulseUs = 0.0;
    } else if (out.fullyOn) {
        out.pulseUs = out.periodUs;
    } else {
        // Adding a full period keeps the unsigned difference from going below zero when the pulse
        // spans the period's end: on 4000, off 100 of 4096 gives 196 counts. Equal counts give 0.
        unsigned counts = (out.offCount + kCountsPerPeriod - out.onCount) % kCountsPerPeriod;
        out.pulseUs = counts * out.periodUs / kCountsPerPeriod;
    }
    return out;
}

// This and the two queries below lock separately through reg, so successive calls may see
// different states.
uint8_t Pca9685Chip::prescale() const {
    return reg(at(Register::PRE_SCALE));
}

bool Pca9685Chip::asleep() const {
    return (reg(at(Register::MODE1)) & MODE1_SLEEP) != 0;
}

bool Pca9685Chip::externalClock() const {
    return (reg(at(Register::MODE1)) & MODE1_EXTCLK) != 0;
}

}  // namespace sim
