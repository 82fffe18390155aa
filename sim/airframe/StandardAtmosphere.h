// The standard atmosphere's troposphere: what a barometer reads at a height above mean sea
// level on a standard day.
#pragma once

namespace sim {

class StandardAtmosphere {
  public:
    static constexpr double kSeaLevelPressureMbar = 1013.25;
    static constexpr double kSeaLevelTemperatureC = 15.0;
    static constexpr double kLapseRateKPerM = 0.0065;
    static constexpr double kSeaLevelDensity = 1.225;  // kg/m³

    static double pressureMbar(double heightMslM);
    static double temperatureC(double heightMslM);
    static double densityKgM3(double heightMslM);
};

}  // namespace sim
