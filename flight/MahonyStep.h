// The arithmetic of one step of Mahony's filter in its inertial-only form, on state the caller
// keeps: the feedback from a measured gravity direction and the integration of the rate. Both
// estimators run it, so an aided estimator without a fix computes what the plain one does, bit
// for bit.
#pragma once

// The fast inverse square root with one Newton step: within 0.2 % below 1/sqrt(v).
float fastInvSqrt(float v);

struct MahonyQuaternion {
    float& w;
    float& x;
    float& y;
    float& z;
};

// (ax, ay, az): the measured up direction, any length; all zero leaves the feedback out and
// the integral terms untouched. (gx, gy, gz): the rate in rad/s. Single precision throughout.
void mahonyStep(MahonyQuaternion q, float integralFeedback[3], float integralGain,
                float proportionalGain, float ax, float ay, float az, float gx, float gy, float gz,
                float dt);

// Roll, pitch and yaw in radians from the quaternion, roll negated to match the airframe's
// sign convention.
void mahonyEuler(float w, float x, float y, float z, float* roll, float* pitch, float* yaw);
