// How the inertial chips sit on the board relative to the aircraft's body axes.
//
// The World holds truth in the flight program's body axes. The estimator reads the primary
// sensor as body (x, y, z) = (-sy, sx, sz) for acceleration, rate and field, and the second
// sensor's acceleration and rate (after that driver's rotate) the same way, its field as
// (sx, sy, sz). Each chip is mounted so that driver plus estimator give the World back:
//
// - MPU-9250 and the AK8963 behind it: chip = (by, -bx, bz). The magnetometer is mounted to
//   agree with the accelerometer, since the driver and the estimator treat all three vectors
//   alike.
// - LSM9DS1 accelerometer/gyroscope: chip = (bx, -by, bz); rotate turns that into
//   (by, -bx, bz), which the estimator maps back to body.
// - LSM9DS1 magnetometer: chip = (bx, -by, -bz); rotate turns that into (bx, by, bz).
//
// The airframe model and the tests use these functions, so the mounting lives here only.
#pragma once

#include "sim/world/World.h"

namespace sim {

struct SensorAxes {
    // What each chip measures, in its own axes, of a body-axis vector.
    static Vec3 mpu9250FromBody(const Vec3& body);
    static Vec3 lsm9ds1AccelGyroFromBody(const Vec3& body);
    static Vec3 lsm9ds1MagneticFromBody(const Vec3& body);

    // The estimator's view of the drivers' readings, back in body axes.
    static Vec3 bodyFromPrimary(const Vec3& reading);
    static Vec3 bodyFromSecondInertial(const Vec3& reading);
    static Vec3 bodyFromSecondField(const Vec3& reading);
};

}  // namespace sim
