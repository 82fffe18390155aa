// Abstract nine-axis inertial sensor. Readings are in m/s², rad/s, µT and °C, in the axes each
// driver delivers after its own axis handling.
#pragma once

class InertialSensor {
  public:
    virtual ~InertialSensor() = default;

    virtual bool initialize() = 0;
    virtual bool probe() = 0;
    virtual void update() = 0;

    // The values stored by the last update(); no device access.
    void read_accelerometer(float* x, float* y, float* z) const {
        *x = ax;
        *y = ay;
        *z = az;
    }
    void read_gyroscope(float* x, float* y, float* z) const {
        *x = gx;
        *y = gy;
        *z = gz;
    }
    void read_magnetometer(float* x, float* y, float* z) const {
        *x = mx;
        *y = my;
        *z = mz;
    }

  protected:
    // Zero until the first update, so an accessor never hands out indeterminate values.
    float temperature = 0.0f;
    float ax = 0.0f, ay = 0.0f, az = 0.0f;
    float gx = 0.0f, gy = 0.0f, gz = 0.0f;
    float mx = 0.0f, my = 0.0f, mz = 0.0f;
};
