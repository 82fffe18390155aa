/*
 * Converts a quaternion to Euler angles in radians with formulas that assume unit length, which
 * mahonyStep's closing normalisation approximately provides.
 */
#include "flight/estimator/MahonyStep.h"

#include <cmath>

void mahonyEuler(float w, float x, float y, float z, float* rollOut, float* pitchOut,
                 float* yawOut) {
    *rollOut = -std::atan2(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y));
    *pitchOut = std::asin(2.0f * (w * y - z * x));
    *yawOut = std::atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z));
}
