/*
 * Corrects a rate towards the measured gravity direction, integrates it into the quaternion and
 * scales that back to unit length. The error is the cross product of the measured up direction and
 * the one the quaternion implies; it feeds a proportional term and an integral one the caller
 * keeps between steps. Both scalings go through fastInvSqrt.
 */
#include "flight/MahonyStep.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
constexpr int32_t kInvSqrtMagic = 0x5F3759DF;
}  // namespace

// Halving the float's bits and subtracting them from the constant gives a first guess, which one
// Newton step refines: for v = 1 the guess is about 0.9662 and the result about 0.9983.
float fastInvSqrt(float v) {
    float half = 0.5f * v;
    int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Unsigned arithmetic: for a negative input the difference leaves the signed range.
    uint32_t guess = static_cast<uint32_t>(kInvSqrtMagic) - static_cast<uint32_t>(bits >> 1);
    float y;
    std::memcpy(&y, &guess, sizeof y);
    return y * (1.5f - (y * half) * y);
}

void mahonyStep(MahonyQuaternion q, float integralFeedback[3], float integralGain,
                float proportionalGain, float ax, float ay, float az, float gx, float gy, float gz,
                float dt) {
    // The struct is passed by value but holds references, so these writes reach the caller's
    // quaternion.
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

        // Half the up direction the quaternion implies, (0, 0, 0.5) for the identity, so the
        // errors below are halved too.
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
            // Emptied while the gain is off, so that old error does not return when it is turned
            // on.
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

// For a quaternion no longer than 1 the asin argument stays within -1 to 1, where asin is defined.
void mahonyEuler(float w, float x, float y, float z, float* rollOut, float* pitchOut,
                 float* yawOut) {
    *rollOut = -std::atan2(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y));
    *pitchOut = std::asin(2.0f * (w * y - z * x));
    *yawOut = std::atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z));
}
