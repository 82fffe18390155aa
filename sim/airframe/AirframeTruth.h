// The aircraft's true state as the flight program would name it: angles in the program's own
// conventions, rates and specific force in its body axes.
#pragma once

#include "sim/airframe/Quaternion.h"
#include "sim/world/World.h"

namespace sim {

struct AirframeTruth {
    double timeS = 0.0;
    Quaternion attitude;
    EulerAngles euler;   // radians, program conventions
    Vec3 bodyRate;       // p, q, r in rad/s about body x, y, z
    Vec3 specificForce;  // m/s² in body axes
    Vec3 positionM;      // earth frame: x south, y east, z up (height above mean sea level)
    Vec3 velocityMs;     // earth frame
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    double heightMslM = 0.0;
    double heightAboveGroundM = 0.0;
    Vec3 airVelocityMs;          // earth frame: the wind and its gusts at the aircraft
    double airspeedMs = 0.0;     // through the air
    double sideslipRad = 0.0;    // positive with the air coming from the right wing's side
    double groundSpeedMs = 0.0;  // horizontal, over the ground
    double climbRateMs = 0.0;
    double headingDeg = 0.0;      // compass heading of the nose, 0 to 360
    double groundTrackDeg = 0.0;  // course over the ground, 0 to 360
    bool onGround = true;
    // Surfaces in radians, trailing edge down (rudder: trailing edge right) positive.
    double elevatorRad = 0.0;
    double aileronLeftRad = 0.0;
    double aileronRightRad = 0.0;
    double rudderRad = 0.0;
    double throttle = 0.0;  // 0 to 1
};

}  // namespace sim
