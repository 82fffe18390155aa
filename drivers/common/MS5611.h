// MS5611 barometric pressure sensor on I2C bus 1. The barometer thread drives the conversions
// and the compensation while the attitude thread reads the two results, so the results are
// atomics that only ever hold final values.
#pragma once

#include <atomic>
#include <cstdint>

class MS5611 {
  public:
    explicit MS5611(unsigned char address);

    // Reads C1..C6, then makes one complete measurement.
    void initialize();
    bool testConnection();

    void refreshPressure(unsigned char command);
    void readPressure();
    void refreshTemperature(unsigned char command);
    void readTemperature();
    void calculatePressureAndTemperature();
    // One measurement at oversampling 4096, 20 ms of waiting.
    void update();

    float getTemperature() const;  // °C
    float getPressure() const;     // mbar

  private:
    // A read that did not fill the whole buffer leaves the previous value.
    void readConversion(uint32_t& result);

    uint8_t address;
    uint16_t C1 = 0, C2 = 0, C3 = 0, C4 = 0, C5 = 0, C6 = 0;
    uint32_t D1 = 0;
    uint32_t D2 = 0;
    std::atomic<float> temperature{0.0f};
    std::atomic<float> pressure{0.0f};
};
