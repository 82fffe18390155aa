// Attitude quaternion, scalar part first, rotating body axes into the earth frame: the same
// meaning the flight program's estimator gives its quaternion (its predicted gravity direction
// is the earth's up axis seen from the body), so truth and estimate compare component by
// component and angle by angle.
#pragma once

#include <cmath>

#include "sim/airframe/VectorMath.h"
#include "sim/world/World.h"

namespace sim {

struct EulerAngles {
    double roll = 0.0;
    double pitch = 0.0;
    double yaw = 0.0;
};

class Quaternion {
  public:
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Quaternion() = default;
    Quaternion(double w_, double x_, double y_, double z_) : w(w_), x(x_), y(y_), z(z_) {}

    static Quaternion axisAngle(const Vec3& axis, double angle) {
        const double n = norm(axis);
        if (n == 0.0) {
            return {};
        }
        const double s = std::sin(angle / 2.0) / n;
        return {std::cos(angle / 2.0), axis.x * s, axis.y * s, axis.z * s};
    }

    // The attitude whose angles, read back the way the flight program reads its quaternion,
    // are the given ones. The program negates the roll term, so the rotation about body x is
    // by minus the roll angle.
    static Quaternion fromProgramEuler(const EulerAngles& e) {
        const Quaternion yaw = axisAngle({0.0, 0.0, 1.0}, e.yaw);
        const Quaternion pitch = axisAngle({0.0, 1.0, 0.0}, e.pitch);
        const Quaternion roll = axisAngle({1.0, 0.0, 0.0}, -e.roll);
        return yaw * pitch * roll;
    }

    // The program's angle conventions: roll is the negated atan2 term, pitch and yaw are not.
    EulerAngles toProgramEuler() const {
        EulerAngles e;
        e.roll = -std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y));
        const double s = 2.0 * (w * y - z * x);
        e.pitch = std::asin(s > 1.0 ? 1.0 : (s < -1.0 ? -1.0 : s));
        e.yaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z));
        return e;
    }

    Quaternion operator*(const Quaternion& b) const {
        return {w * b.w - x * b.x - y * b.y - z * b.z, w * b.x + x * b.w + y * b.z - z * b.y,
                w * b.y - x * b.z + y * b.w + z * b.x, w * b.z + x * b.y - y * b.x + z * b.w};
    }

    Quaternion conjugate() const { return {w, -x, -y, -z}; }

    Quaternion normalised() const {
        const double n = std::sqrt(w * w + x * x + y * y + z * z);
        return {w / n, x / n, y / n, z / n};
    }

    // Body vector into the earth frame.
    Vec3 toEarth(const Vec3& v) const {
        const Quaternion r = *this * Quaternion(0.0, v.x, v.y, v.z) * conjugate();
        return {r.x, r.y, r.z};
    }
    // Earth vector into body axes.
    Vec3 toBody(const Vec3& v) const {
        const Quaternion r = conjugate() * Quaternion(0.0, v.x, v.y, v.z) * *this;
        return {r.x, r.y, r.z};
    }

    // One step of dq/dt = q (0, omega) / 2 with omega in body axes, exact for a constant rate.
    Quaternion integrated(const Vec3& bodyRate, double dt) const {
        const double angle = norm(bodyRate) * dt;
        if (angle == 0.0) {
            return *this;
        }
        return (*this * axisAngle(bodyRate, angle)).normalised();
    }
};

}  // namespace sim
