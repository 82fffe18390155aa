// The arithmetic of one step of Mahony's filter in its inertial-only form, on state the caller
// keeps: the feedback from a measured gravity direction and the integration of the rate. Both
// estimators run it, so an aided estimator without a fix computes what the plain one does, bit
// for bit. Defined here so that each estimator gets it inlined into its update: a call per
// pass costs the filter a third of its speed.
#pragma once

#include <cstdint>
#include <cstring>

struct MahonyQuaternion {
    float& w;
    float& x;
    float& y;
    float& z;
};

constexpr int32_t kInvSqrtMagic = 0x5F3759DF;

// The fast inverse square root with one Newton step: within 0.2 % below 1/sqrt(v).
inline float fastInvSqrt(float v) {
    float half = 0.5f * v;
    int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Unsigned arithmetic: for a negative input the difference leaves the signed range.
    uint32_t guess = static_cast<uint32_t>(kInvSqrtMagic) - static_cast<uint32_t>(bits >> 1);
    float y;
    std::memcpy(&y, &guess, sizeof y);
    return y * (1.5f - (y * half) * y);
}

// (ax, ay, az): the measured up direction, any length; all zero leaves the feedback out and
// the integral terms untouched. (gx, gy, gz): the rate in rad/s. Single precision throughout.
__attribute__((always_inline)) inline void mahonyStep(MahonyQuaternion q, float integralFeedback[3],
                                                      float integralGain, float proportionalGain,
                                                      float ax, float ay, float az, float gx,
                                                      float gy, float gz, float dt) {
    float& w = q.w;
    float& x = q.x;
    float& y = q.y;
    float& z = q.z;
    // Without a measured gravity direction there is nothing to correct against.
    if (!(ax == 0.0f && ay == 0.0f && az == 0.0f)) {
        float recipNorm = fastInvSqrt(ax * ax + ay * ay + az * az);
        ax *= recipNorm;
        ay *= recipNorm;
        az *= recipNorm;

        float halfvx = x * z - w * y;
        float halfvy = w * x + y * z;
        float halfvz = (w * w - 0.5f) + z * z;

        float halfex = ay * halfvz - az * halfvy;
        float halfey = az * halfvx - ax * halfvz;
        float halfez = ax * halfvy - ay * halfvx;

        if (integralGain > 0.0f) {
            integralFeedback[0] += integralGain * halfex * dt;
            integralFeedback[1] += integralGain * halfey * dt;
            integralFeedback[2] += integralGain * halfez * dt;
            gx += integralFeedback[0];
            gy += integralFeedback[1];
            gz += integralFeedback[2];
        } else {
            integralFeedback[0] = 0.0f;
            integralFeedback[1] = 0.0f;
            integralFeedback[2] = 0.0f;
        }

        gx += proportionalGain * halfex;
        gy += proportionalGain * halfey;
        gz += proportionalGain * halfez;
    }

    float halfDt = 0.5f * dt;
    gx *= halfDt;
    gy *= halfDt;
    gz *= halfDt;
    float w0 = w;
    float x0 = x;
    float y0 = y;
    // z is integrated last, so the three lines before it see its old value.
    w += (-x0 * gx - y0 * gy - z * gz);
    x += (w0 * gx + y0 * gz - z * gy);
    y += (w0 * gy - x0 * gz + z * gx);
    z += (w0 * gz + x0 * gy - y0 * gx);

    float recipNorm = fastInvSqrt(w * w + x * x + y * y + z * z);
    w *= recipNorm;
    x *= recipNorm;
    y *= recipNorm;
    z *= recipNorm;
}

// Roll, pitch and yaw in radians from the quaternion, roll negated to match the airframe's
// sign convention.
void mahonyEuler(float w, float x, float y, float z, float* roll, float* pitch, float* yaw);
