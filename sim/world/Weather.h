// A flight's weather: the steady wind and the strength of the gusts over time, as a scenario
// gives them. Calm unless told otherwise; the gusts themselves come from Turbulence.
//
// Vectors are in the airframe's earth frame: x south, y east, z up. A wind is named after the
// direction it blows from (degrees true, 0 north, 90 east), as forecasts and windsocks name it,
// so a wind from 270 moves the air towards the east.
#pragma once

#include <vector>

#include "sim/world/World.h"

namespace sim {

class Weather {
  public:
    struct WindChange {
        double timeS = 0.0;
        double rampS = 0.0;  // 0: a step; otherwise a straight ramp from the wind at timeS
        double speedMs = 0.0;
        double fromDeg = 0.0;
    };
    struct GustChange {
        double timeS = 0.0;
        double intensityMs = 0.0;  // RMS of each axis of the gust velocity
    };

    std::vector<WindChange> wind;   // in time order
    std::vector<GustChange> gusts;  // in time order

    // The velocity of the air without its gusts, m/s in the earth frame.
    Vec3 steadyWindAt(double timeS) const;
    double gustIntensityAt(double timeS) const;

    // The air's velocity of a wind of this speed from this direction.
    static Vec3 windVelocity(double speedMs, double fromDeg);
};

}  // namespace sim
