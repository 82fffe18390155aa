/*
 * Runs a barometer over I2C: starts a conversion, waits it out, reads the raw result, then
 * compensates it with the coefficients read from the chip's PROM. update performs the whole
 * sequence for pressure and then temperature, and initialize must have loaded the coefficients
 * before its results mean anything. Raw values and coefficients are plain members for the
 * measuring thread; only the two finished results are atomic.
 */
#include "drivers/common/MS5611.h"

#include "drivers/common/I2Cdev.h"
#include "drivers/common/MS5611Compensation.h"
#include "drivers/common/MS5611Registers.h"
#include "platform/Platform.h"

namespace {

using MS5611Registers::Command;
using MS5611Registers::command;
using MS5611Registers::kAdcBytes;
using MS5611Registers::kPromWordBytes;
using MS5611Registers::OSR_4096;

// Words 1 to 6 hold C1 to C6, so promRead yields commands 0xA2 to 0xAC in steps of 2.
constexpr int kFirstCoefficientWord = 1;
constexpr int kCoefficients = 6;
// Longer than the longest conversion at oversampling 4096.
constexpr useconds_t kConversionWaitUs = 10000;
static_assert(kConversionWaitUs > OSR_4096.conversionUs);

}  // namespace

MS5611::MS5611(unsigned char address) : address(address) {}

void MS5611::initialize() {
    uint16_t* coefficients[kCoefficients] = {&C1, &C2, &C3, &C4, &C5, &C6};
    for (int n = 0; n < kCoefficients; ++n) {
        uint8_t buffer[kPromWordBytes] = {0, 0};
        uint8_t word = MS5611Registers::promRead(kFirstCoefficientWord + n);
        if (I2Cdev::readBytes(address, word, kPromWordBytes, buffer, I2Cdev::readTimeout) ==
            kPromWordBytes) {
            *coefficients[n] = static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
        }
    }
    update();
}

// Any byte received counts as a connection; its value is not checked.
bool MS5611::testConnection() {
    uint8_t byte = 0;
    return I2Cdev::readByte(address, command(Command::PROM_READ), &byte, I2Cdev::readTimeout) > 0;
}

// The command goes out in the register position with no data after it. This only starts the
// conversion; the caller must wait before reading.
void MS5611::refreshPressure(unsigned char command) {
    I2Cdev::writeBytes(address, command, 0, nullptr);
}

void MS5611::refreshTemperature(unsigned char command) {
    I2Cdev::writeBytes(address, command, 0, nullptr);
}

void MS5611::readConversion(uint32_t& result) {
    uint8_t buffer[kAdcBytes] = {0, 0, 0};
    if (I2Cdev::readBytes(address, command(Command::ADC_READ), kAdcBytes, buffer,
                          I2Cdev::readTimeout) == kAdcBytes) {
        // Most significant byte first: 0x01, 0x02, 0x03 give 0x010203, or 66051.
        result = static_cast<uint32_t>(buffer[0]) << 16 | static_cast<uint32_t>(buffer[1]) << 8 |
                 buffer[2];
    }
}

void MS5611::readPressure() {
    readConversion(D1);
}

void MS5611::readTemperature() {
    readConversion(D2);
}

// Pressure also depends on D2, so both raw values should come from the same round. The two relaxed
// stores are independent: a reader may briefly see the new temperature beside the old pressure.
void MS5611::calculatePressureAndTemperature() {
    const uint16_t c[6] = {C1, C2, C3, C4, C5, C6};
    MS5611Compensation result = MS5611Compensation::compute(c, D1, D2);
    temperature.store(result.temperature, std::memory_order_relaxed);
    pressure.store(result.pressure, std::memory_order_relaxed);
}

// ADC_READ returns the last conversion, whichever kind it was, so D1 must be fetched before the
// temperature conversion starts.
void MS5611::update() {
    refreshPressure(OSR_4096.convertD1);
    platform::usleep(kConversionWaitUs);
    readPressure();
    refreshTemperature(OSR_4096.convertD2);
    platform::usleep(kConversionWaitUs);
    readTemperature();
    calculatePressureAndTemperature();
}

float MS5611::getTemperature() const {
    return temperature.load(std::memory_order_relaxed);
}

float MS5611::getPressure() const {
    return pressure.load(std::memory_order_relaxed);
}
