/*
 * Computes pressure, temperature and density from height alone, on a constant lapse rate and with
 * no shared state. Pressure and density are powers of the same temperature ratio.
 */
#include "sim/airframe/StandardAtmosphere.h"

#include <cmath>

namespace sim {

namespace {
constexpr double kSeaLevelTemperatureK = 288.15;
// g0 M / (R L): the exponent of the troposphere's pressure law.
constexpr double kPressureExponent = 5.25588;
}  // namespace

double StandardAtmosphere::pressureMbar(double heightMslM) {
    // At 1000 m the ratio is 1 - 6.5 / 288.15, about 0.9774, giving roughly 899 mbar. It must stay
    // positive, so heights belong below about 44330 m.
    const double ratio = 1.0 - kLapseRateKPerM * heightMslM / kSeaLevelTemperatureK;
    return kSeaLevelPressureMbar * std::pow(ratio, kPressureExponent);
}

double StandardAtmosphere::temperatureC(double heightMslM) {
    return kSeaLevelTemperatureC - kLapseRateKPerM * heightMslM;
}

double StandardAtmosphere::densityKgM3(double heightMslM) {
    // Density goes as pressure over temperature, which takes one off the exponent.
    const double ratio = 1.0 - kLapseRateKPerM * heightMslM / kSeaLevelTemperatureK;
    return kSeaLevelDensity * std::pow(ratio, kPressureExponent - 1.0);
}

}  // namespace sim
