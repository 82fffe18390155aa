// Where and how a flight begins.
#pragma once

namespace sim {

struct AirframeStart {
    bool airborne = false;
    double heightMslM = 100.0;  // airborne: height of flight; on the ground: field height
    double groundHeightMslM = 100.0;
    double airspeedMs = 0.0;
    double headingDeg = 0.0;
    double latitudeDeg = 52.0;
    double longitudeDeg = 4.5;
};

}  // namespace sim
