// Attitude estimator: Mahony's complementary filter in its inertial-only form. It owns both
// inertial sensors, publishes their readings in body axes, fuses the primary sensor's
// acceleration and rate into a unit quaternion and publishes the body rates p, q, r.
#pragma once

#include <memory>

#include "drivers/common/InertialSensor.h"

class AHRS {
  public:
    AHRS(std::unique_ptr<InertialSensor> primary, std::unique_ptr<InertialSensor> second);
    AHRS(const AHRS&) = delete;
    AHRS& operator=(const AHRS&) = delete;

    // One measurement and filter step; dt in seconds since the previous step.
    void updateIMU(float dt);
    // The measurement alone: both sensors read and their readings and the rates p, q, r
    // published, the filter left as it is (for an estimator that runs on what is published).
    void measure();
    // Initialises both sensors and averages 100 primary gyroscope samples at rest.
    void setGyroOffset();
    void getEuler(float* roll, float* pitch, float* yaw);
    // The fast inverse square root with one Newton step: within 0.2 % below 1/sqrt(v).
    float invSqrt(float v);

    float getW() const { return w; }
    float getX() const { return x; }
    float getY() const { return y; }
    float getZ() const { return z; }

  private:
    // The primary sensor's acceleration in g and rates in the filter's unit, less the offsets.
    struct Measured {
        float ax, ay, az, gx, gy, gz;
    };
    Measured measureAndPublish();

    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
    float gyroOffset[3] = {0.0f, 0.0f, 0.0f};
    float integralGain = 0.0f;
    float proportionalGain = 2.0f;
    float integralFeedback[3] = {0.0f, 0.0f, 0.0f};
    // Declared in this order so that destruction releases sensor2 first.
    std::unique_ptr<InertialSensor> sensor;
    std::unique_ptr<InertialSensor> sensor2;

    friend class AHRSTestAccess;
};
