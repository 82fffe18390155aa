#include "PCA9685.h"

#include <cmath>

#include "drivers/board1/PCA9685Registers.h"
#include "drivers/common/I2Cdev.h"
#include "platform/Platform.h"

namespace {

using namespace PCA9685Registers;

// The board's external clock divided by 4096.
constexpr double kPeriodsPerSecondAtPrescale0 = 6000.0;
// The chip raises smaller prescales than kMinPrescale to it; the register holds 8 bits.
constexpr double kMaxPrescale = 255.0;
constexpr useconds_t kOscillatorSettleUs = 10000;

uint8_t lowByte(uint16_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}
uint8_t highByte(uint16_t value) {
    return static_cast<uint8_t>(value >> 8);
}

// length / period × 4096, rounded half away from zero, as the low 16 bits of the count. A
// length that is negative or not a number, or a frequency not yet known, gives 0 (fully off).
uint16_t countFor(float length, float periodsPerUnit, float frequency) {
    if (!(frequency > 0.0f) || !std::isfinite(frequency)) {
        return 0;
    }
    float count = std::round(length * kCountsPerPeriod / (periodsPerUnit / frequency));
    if (!(count >= 0.0f)) {
        return 0;
    }
    if (std::isinf(count)) {
        return kCountsPerPeriod;
    }
    return static_cast<uint16_t>(std::fmod(static_cast<double>(count), 65536.0));
}

}  // namespace

PCA9685::PCA9685(uint8_t address) : devAddr(address) {}

void PCA9685::initialize() {
    frequency = getFrequency();
    I2Cdev::writeBit(devAddr, reg(Register::MODE1), MODE1_AI_BIT, 1);
    restart();
}

bool PCA9685::testConnection() {
    uint8_t prescale = 0;
    return I2Cdev::readByte(devAddr, reg(Register::PRE_SCALE), &prescale) > 0;
}

void PCA9685::sleep() {
    I2Cdev::writeBit(devAddr, reg(Register::MODE1), MODE1_SLEEP_BIT, 1);
}

void PCA9685::restart() {
    // The external clock may only be selected while the oscillator sleeps.
    I2Cdev::writeByte(devAddr, reg(Register::MODE1), MODE1_SLEEP);
    I2Cdev::writeByte(devAddr, reg(Register::MODE1), MODE1_SLEEP | MODE1_EXTCLK);
    I2Cdev::writeByte(devAddr, reg(Register::MODE1), MODE1_RESTART | MODE1_EXTCLK | MODE1_AI);
}

float PCA9685::getFrequency() {
    uint8_t prescale = 0;
    if (I2Cdev::readByte(devAddr, reg(Register::PRE_SCALE), &prescale) <= 0) {
        // Unknown: pulse lengths then switch outputs off rather than guess a period.
        return 0.0f;
    }
    return static_cast<float>(kPeriodsPerSecondAtPrescale0 / (prescale + 1));
}

void PCA9685::setFrequency(float requested) {
    // No prescale stands for these; leave the chip running as it is.
    if (!(requested > 0.0f) || !std::isfinite(requested)) {
        return;
    }
    sleep();
    platform::usleep(kOscillatorSettleUs);
    double prescale = std::round(kPeriodsPerSecondAtPrescale0 / requested) - 1.0;
    prescale = std::fmin(std::fmax(prescale, kMinPrescale), kMaxPrescale);
    I2Cdev::writeByte(devAddr, reg(Register::PRE_SCALE), static_cast<uint8_t>(prescale));
    frequency = getFrequency();
    restart();
}

void PCA9685::setPWM(uint8_t channel, uint16_t on, uint16_t off) {
    // Beyond channel 15 lie the ALL_LED and PRE_SCALE registers, not outputs.
    if (channel >= kChannels) {
        return;
    }
    uint8_t data[4] = {0, 0, 0, 0};
    if (off == 0) {
        data[3] = LED_FULL;
    } else if (off >= kCountsPerPeriod) {
        data[1] = LED_FULL;
    } else {
        data[0] = lowByte(on);
        data[1] = highByte(on);
        data[2] = lowByte(off);
        data[3] = highByte(off);
    }
    auto first = static_cast<uint8_t>(reg(Register::LED0_ON_L) + kRegistersPerChannel * channel);
    I2Cdev::writeBytes(devAddr, first, sizeof data, data);
}

void PCA9685::setPWM(uint8_t channel, uint16_t off) {
    setPWM(channel, 0, off);
}

void PCA9685::setPWMmS(uint8_t channel, float length) {
    setPWM(channel, countFor(length, 1000.0f, frequency));
}

void PCA9685::setPWMuS(uint8_t channel, float length) {
    setPWM(channel, countFor(length, 1000000.0f, frequency));
}

void PCA9685::setAllPWM(uint16_t on, uint16_t off) {
    uint8_t data[4] = {lowByte(on), highByte(on), lowByte(off), highByte(off)};
    I2Cdev::writeBytes(devAddr, reg(Register::ALL_LED_ON_L), sizeof data, data);
}

void PCA9685::setAllPWM(uint16_t off) {
    setAllPWM(0, off);
}

void PCA9685::setAllPWMmS(float length) {
    setAllPWM(countFor(length, 1000.0f, frequency));
}

void PCA9685::setAllPWMuS(float length) {
    setAllPWM(countFor(length, 1000000.0f, frequency));
}
