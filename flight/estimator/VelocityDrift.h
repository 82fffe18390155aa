// The drift correction from the receiver's velocity: over an interval between two velocities
// the accelerometer, turned into earth axes with the present attitude and summed, must change
// the velocity by as much as the receiver saw it change (gravity aside). What the sum has
// beyond that horizontally is the attitude's tilt error. The receiver's velocity lags its
// measurement, so the sum is taken over the interval the velocities stand for, that much
// earlier; the accelerometer history is kept for it.
//
// The estimate has no heading of its own, so the two horizontal vectors lie in earth frames
// turned by an unknown angle: only their lengths are compared, the difference taken along the
// summed vector. That holds the pitch in straight flight, on a climb and in a pull-up, and the
// bank in a turn, whatever the wind, since the ground's acceleration is the air's in a steady
// wind.
#pragma once

#include <cstddef>

class VelocityDrift {
  public:
    static constexpr size_t kForceCapacity = 512;  // about 4 s of attitude passes
    static constexpr size_t kVelocityCapacity = 32;

    // spanS: how far apart the two velocities compared lie.
    explicit VelocityDrift(double spanS = 1.0) : span(spanS) {}

    // One pass's horizontal specific force in the estimate's earth axes times its interval
    // (m/s), at the pass's time (s).
    void addForce(double time, double east, double north);
    // A velocity (m/s, north and east) that stands for the time given, already less the
    // receiver's latency, with the scatter of each part, (m/s)². A length measured with
    // scatter is too long on average, by about the scatter where there is nothing to measure:
    // in straight flight the comparison would hold the summed force that long, a tilt of
    // noise / (g span); so the scatter is taken off the velocity's change. True when it made
    // a new comparison.
    bool addVelocity(double time, double north, double east, double variance);
    // The latest comparison: the horizontal tilt error in the estimate's earth axes (radians,
    // about its first and second axis), false before the first.
    bool tiltError(double out[2]) const;
    // Whether any comparison was made since the start.
    bool compared() const { return everCompared; }
    // Forgets the velocities and the last comparison (an outage): the next comparison waits
    // for two new velocities.
    void forgetVelocities() {
        velocityCount = 0;
        haveError = false;
    }

  private:
    struct Sum {
        double t, a, b;
    };
    struct Velocity {
        double t, north, east, variance;
    };
    // The summed force at time t, between the kept passes; false outside them.
    bool sumAt(double t, double& a, double& b) const;

    double span;
    Sum sums[kForceCapacity] = {};
    size_t sumHead = 0, sumCount = 0;
    double runningA = 0.0, runningB = 0.0;
    Velocity velocities[kVelocityCapacity] = {};
    size_t velocityHead = 0, velocityCount = 0;
    bool haveError = false;
    bool everCompared = false;
    double error[2] = {0.0, 0.0};
};
