#include "drivers/common/MS5611.h"

#include "drivers/common/I2Cdev.h"
#include "drivers/common/MS5611Compensation.h"
#include "platform/Platform.h"

namespace {

// Commands.
constexpr uint8_t MS5611_ADC_READ = 0x00;
constexpr uint8_t MS5611_CONVERT_D1_OSR4096 = 0x48;
constexpr uint8_t MS5611_CONVERT_D2_OSR4096 = 0x58;
constexpr uint8_t MS5611_PROM_READ = 0xA0;  // + 2 × word number

constexpr uint8_t kAdcBytes = 3;
constexpr uint8_t kPromWordBytes = 2;
constexpr int kFirstCoefficientWord = 1;
constexpr int kCoefficients = 6;
// Longer than the 9.04 ms a conversion at oversampling 4096 may take.
constexpr useconds_t kConversionWaitUs = 10000;

}  // namespace

MS5611::MS5611(unsigned char address) : address(address) {}

void MS5611::initialize() {
    uint16_t* coefficients[kCoefficients] = {&C1, &C2, &C3, &C4, &C5, &C6};
    for (int n = 0; n < kCoefficients; ++n) {
        uint8_t buffer[kPromWordBytes] = {0, 0};
        uint8_t command = static_cast<uint8_t>(MS5611_PROM_READ + 2 * (kFirstCoefficientWord + n));
        if (I2Cdev::readBytes(address, command, kPromWordBytes, buffer, I2Cdev::readTimeout) ==
            kPromWordBytes) {
            *coefficients[n] = static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
        }
    }
    update();
}

bool MS5611::testConnection() {
    uint8_t byte = 0;
    return I2Cdev::readByte(address, MS5611_PROM_READ, &byte, I2Cdev::readTimeout) > 0;
}

void MS5611::refreshPressure(unsigned char command) {
    I2Cdev::writeBytes(address, command, 0, nullptr);
}

void MS5611::refreshTemperature(unsigned char command) {
    I2Cdev::writeBytes(address, command, 0, nullptr);
}

void MS5611::readConversion(uint32_t& result) {
    uint8_t buffer[kAdcBytes] = {0, 0, 0};
    if (I2Cdev::readBytes(address, MS5611_ADC_READ, kAdcBytes, buffer, I2Cdev::readTimeout) ==
        kAdcBytes) {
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

void MS5611::calculatePressureAndTemperature() {
    const uint16_t c[6] = {C1, C2, C3, C4, C5, C6};
    MS5611Compensation result = MS5611Compensation::compute(c, D1, D2);
    temperature.store(result.temperature, std::memory_order_relaxed);
    pressure.store(result.pressure, std::memory_order_relaxed);
}

void MS5611::update() {
    refreshPressure(MS5611_CONVERT_D1_OSR4096);
    platform::usleep(kConversionWaitUs);
    readPressure();
    refreshTemperature(MS5611_CONVERT_D2_OSR4096);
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
