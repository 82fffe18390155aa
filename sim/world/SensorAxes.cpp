/*
 * Converts vectors between body and chip axes by swapping axes and flipping signs, keeping lengths
 * unchanged.
 */
#include "sim/world/SensorAxes.h"

namespace sim {

Vec3 SensorAxes::mpu9250FromBody(const Vec3& b) {
    return {b.y, -b.x, b.z};
}

Vec3 SensorAxes::lsm9ds1AccelGyroFromBody(const Vec3& b) {
    return {b.x, -b.y, b.z};
}

Vec3 SensorAxes::lsm9ds1MagneticFromBody(const Vec3& b) {
    return {b.x, -b.y, -b.z};
}

// Undoes mpu9250FromBody: body (1, 2, 3) reads (2, -1, 3) and returns as (1, 2, 3).
Vec3 SensorAxes::bodyFromPrimary(const Vec3& s) {
    return {-s.y, s.x, s.z};
}

Vec3 SensorAxes::bodyFromSecondInertial(const Vec3& s) {
    return {-s.y, s.x, s.z};
}

Vec3 SensorAxes::bodyFromSecondField(const Vec3& s) {
    return s;
}

}  // namespace sim
