// A small fixed-wing aircraft that drives the virtual board's World from the program's own
// servo outputs.
//
// Axes. The program's body z points up at rest (a level aircraft at rest feels +9.80665 m/s²
// on z), and its angles come from its quaternion as roll = -atan2(2(wx + yz), 1 - 2(x² + y²)),
// pitch = asin(2(wy - zx)), yaw = atan2(2(wz + xy), 1 - 2(y² + z²)): roll turns about body x,
// pitch about body y. Which way the nose lies along x follows from the control thread: its
// pitch reference grows with throttle, (throttle - 1090) * 0.5 / 1000 rad, and more throttle
// asks for a climbing attitude, so a positive pitch is nose up. A positive turn about +y lowers
// +x, so +x is the tail: body x points aft, y to the right wing (z × x), z up. Then:
//   - pitch > 0 is nose up, and q > 0 (about y, right) is a nose-up rate: d(pitch)/dt = q;
//   - the unnegated roll term is a turn about the aft axis, right wing up; the program negates
//     it, so roll > 0 is right wing down, while p > 0 (about the aft axis) lifts the right
//     wing: d(roll)/dt = -p;
//   - r > 0 (about up) swings the tail right, the nose left; yaw > 0 is nose left of north.
// The control thread's gains agree: pitchCorrection = 200 (pitch - ref) + 30 q and
// rollCorrection = 100 roll - 35 p are both proportional-plus-derivative in their own angle.
// The primary sensor's mapping (body x = -sy, y = sx) puts the sensor's y axis forward and its
// x axis to the right wing; the chip emulators undo that mapping, the World is in body axes.
//
// Surfaces and servo signs. The program adds its corrections to the pilot's pulses, so for it
// to correct, the linkages must turn a positive correction into a moment against the angle:
//   - elevator, output 0: a longer pulse moves the trailing edge down, nose down (q < 0);
//   - ailerons, outputs 2 and 3: both get the same-signed correction, so the servos are
//     mounted mirror-wise, as two aileron servos on one signal are: a longer pulse on output 2
//     raises the left aileron's trailing edge, a longer pulse on output 3 lowers the right
//     one's. Both longer roll the aircraft to the left (right wing up, p > 0), which is what a
//     positive rollCorrection (right wing down) needs. Output 2 is the left wing because of the
//     uneven split: a positive correction c moves output 2 by c + |c/2| and output 3 by
//     c - |c/2|, a negative one the other way round, so the aileron going up always moves
//     further than the one going down, the usual aileron differential against adverse yaw;
//   - rudder, output 1 (passed through): a longer pulse moves the trailing edge right, nose
//     right (r < 0);
//   - motor, output 6: off at 1090 µs, full at 1900 µs.
//
// Earth frame: x south, y east, z up, so that at yaw 0 the body axes line up with it and the
// nose points north. Position is kept in metres from the start point and reported as latitude
// and longitude on a sphere, height as above mean sea level.
//
// The air moves: the weather's steady wind plus seeded turbulence. Lift, drag, side force and
// the moments follow the velocity through the air (airspeed, angle of attack, sideslip), the
// position follows the velocity over the ground, and the accelerometers feel whatever the air
// does to the aircraft. An airborne start's speed is its airspeed.
#pragma once

#include <array>

#include "sim/airframe/AirframeParameters.h"
#include "sim/airframe/AirframeStart.h"
#include "sim/airframe/AirframeTruth.h"
#include "sim/airframe/Quaternion.h"
#include "sim/airframe/ServoActuator.h"
#include "sim/world/Turbulence.h"
#include "sim/world/Weather.h"
#include "sim/world/World.h"

namespace sim {

class Airframe {
  public:
    static constexpr int kOutputCount = 7;
    static constexpr int kElevatorOutput = 0;
    static constexpr int kRudderOutput = 1;
    static constexpr int kLeftAileronOutput = 2;
    static constexpr int kRightAileronOutput = 3;
    static constexpr int kMotorOutput = 6;
    static constexpr double kGravity = 9.80665;
    using Pulses = std::array<double, kOutputCount>;

    using Start = AirframeStart;

    // The seed draws the turbulence; without weather the air is calm.
    explicit Airframe(const AirframeParameters& parameters = AirframeParameters(),
                      const Start& start = Start(), const Weather& weather = Weather(),
                      uint32_t seed = 1);

    // The servo pulses in µs, outputs 0 to 6; 0 or less for an output without pulses.
    void setOutputs(const Pulses& pulsesUs);
    void step(double dt);

    // Disturbances, as gusts or a knock would cause them.
    void kickBodyRate(const Vec3& deltaRadPerS);
    void offsetAttitude(double rollRad, double pitchRad);

    const AirframeTruth& truth() const { return current; }
    // Writes what the chips measure: specific force, rates, field, pressure, temperature and the
    // satellite fix. The RC channels and analogue inputs are left as they are.
    void writeTo(WorldState& world) const;

    const AirframeParameters& parameters() const { return params; }
    // The pitching moment at zero angle of attack that makes the neutral elevator hold level
    // flight at the trim airspeed.
    static double trimmedPitchMomentCoefficient(const AirframeParameters& p);
    // Angle of attack and throttle pulse of level flight at the trim airspeed.
    static double trimAngleOfAttack(const AirframeParameters& p);
    static double trimThrottleUs(const AirframeParameters& p);

    // The Earth's field at the start point: 20 µT north, 44 µT down.
    static constexpr double kFieldNorthUt = 20.0;
    static constexpr double kFieldDownUt = 44.0;
    static constexpr double kGeoidSeparationM = 46.0;

  private:
    // Force (without gravity) and moment on the aircraft, in body axes.
    struct Loads {
        Vec3 force;
        Vec3 moment;
    };

    bool parked() const;
    void moveSurfacesAndMotor(double dt);
    void moveAir(double dt);
    Loads loads() const;
    Loads aerodynamicLoads(const Vec3& air, double speed) const;
    void rotate(const Vec3& moment, double dt);
    // The acceleration over the ground the wheels leave of the free one.
    Vec3 rollOnGround(Vec3 acceleration, double dt);
    void holdOnGround();
    void updateTruth(const Vec3& acceleration);

    AirframeParameters params;
    Start origin;
    Weather weather;
    Turbulence turbulence;
    Vec3 airVelocity;  // earth, the wind and its gusts where the aircraft is
    double cm0;
    ServoActuator elevator;
    ServoActuator leftAileron;
    ServoActuator rightAileron;
    ServoActuator rudder;
    double throttle = 0.0;
    double motorCommand = 0.0;
    bool motorCommanded = false;
    Vec3 lastAcceleration;

    double time = 0.0;
    Quaternion attitude;
    Vec3 rate;      // body
    Vec3 position;  // earth, z = height above mean sea level
    Vec3 velocity;  // earth
    bool onGround = true;
    AirframeTruth current;
};

}  // namespace sim
