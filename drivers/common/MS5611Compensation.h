// The MS5611's first- and second-order compensation, apart from the bus: calibration
// coefficients C1..C6 and the raw results D1 (pressure) and D2 (temperature) give the
// temperature in °C and the pressure in mbar.
#pragma once

#include <cstdint>

struct MS5611Compensation {
    float temperature;  // °C
    float pressure;     // mbar

    // c[0]..c[5] are C1..C6. Finite for any 24-bit D1, D2 and any coefficients.
    static MS5611Compensation compute(const uint16_t (&c)[6], uint32_t d1, uint32_t d2);
};
