// The aided attitude estimator: the same filter as AHRS, but before the correction it takes
// the aircraft's own acceleration out of the accelerometer's reading, so that the measured
// vertical stays true in turns and on the take-off run.
//
// Body axes as the program has them: x aft, y to the right wing, z up. With the ground speed V
// along the nose, (-V, 0, 0), the acceleration in body axes is
//     dV/dt * (-1, 0, 0) + omega x (-V, 0, 0) = (-dV/dt, -r V, q V):
// centripetal from the body rates, along track from the change of speed. The speed and its
// change come from a complementary filter: the accelerometer's reading along the nose less the
// gravity the present attitude predicts there, integrated, and pulled toward the ground speed
// of the satellite fixes. Along the nose the correction then carries only what that pull has
// learnt (the bias), so the pitch no longer follows the take-off run's acceleration.
//
// The fixes' velocity corrects the tilt besides (VelocityDrift): the accelerometer summed in
// earth axes against the change of that velocity over a second, which finds the pitch in
// straight flight and pulls too, where the along-nose correction only takes a share of the
// learnt bias. The centripetal term takes the speed through a lag of several seconds: in a
// wind the ground speed swings around a loiter, the airspeed that the turn goes with does not.
//
// It takes its inputs as the attitude log holds them (the published readings and the
// satellite values of the previous line), so a log replays through it. When the fixes stop it
// coasts: the centripetal correction goes on with the speed the aircraft flew at on average,
// under a weight that fades, so the gyroscopes hold the bank through an outage of up to half a
// minute; when fixes return it takes them back from the state it kept, the weight coming back
// over seconds, without a jump. After a longer outage (and before the first fixes) it runs the
// described correction, bit for bit, and starts aiding afresh when fixes come.
#pragma once

#include "flight/estimator/GroundTrack.h"
#include "flight/estimator/VelocityDrift.h"

struct AidedTuning {
    bool aid = true;  // false: always the described correction
    float proportionalGain = 2.0f;
    float integralGain = 0.0f;
    // The proportional gain while aiding: the compensated vertical carries the errors of the
    // compensation (the ground speed is not the airspeed in a wind), and the drift correction
    // holds the tilt over seconds, so the fast correction is half the described one.
    float aidedProportionalGain = 1.0f;
    // The correction's weight falls from 1 to 0 as the measured specific force moves from
    // fullWeightG to zeroWeightG away from 1 g.
    float fullWeightG = 0.2f;
    float zeroWeightG = 0.5f;
    // And by calmRate² / (calmRate² + |rate|²) while the aircraft rotates fast, when the
    // sideslip's own acceleration, which the compensation does not know, is largest; 0: off.
    float calmRate = 0.3f;
    // The speed filter's pull toward the fixes' speed (1/s) and its bias learning (1/s²).
    float speedGain = 10.0f;
    float biasGain = 5.0f;
    // How much of the learnt bias the correction along the nose takes: with the two gains it
    // sets the damping of the loop that the pitch, the speed and the bias form.
    float biasShare = 0.25f;
    // How much of the compensated reading's sideways disagreement with the present attitude
    // the correction takes: the accelerometer reads hardly anything sideways in any balanced
    // flight, so the bank it tells is only as good as the turn rate, which a sideslip (the
    // recovery from a knock) spoils for seconds; the gyroscopes hold the bank meanwhile.
    float rollShare = 0.4f;
    // The flight path follows the nose with a lag: the centripetal term takes the rates
    // through a first-order lag of this time constant (s), so the nose's own swinging (a
    // Dutch roll, the yaw after a knock) is not read as a turn of the path; 0: the rates as
    // measured.
    float pathLagS = 0.0f;
    double fixWindowS = 1.0;
    // Fixes older than this are an outage: the speed is held and the correction's weight
    // fades linearly to 0 at coastS, after which the described correction takes over.
    double staleAfterS = 1.0;
    double coastS = 30.0;
    // The speed held through an outage: the ground speed through a lag of this time constant
    // (s), which over a turn in a wind averages the ground speed's swing to the airspeed that
    // the centripetal term wants.
    float heldSpeedLagS = 10.0f;
    // After an outage the weight climbs back to 1 over this time (s), so the speed the first
    // fits pull in does not swing the attitude.
    float regainS = 3.0f;
    // The longest interval (s) one pull toward a fit's speed stands for: the first fit after
    // an outage follows the last before it by the whole outage.
    double longestPullS = 0.2;
    // The drift correction from the fixes' velocity (1/s on the tilt it finds; 0: off), the
    // time between the two velocities it compares (s), and how late the receiver's solution
    // is (s): the accelerometer's sum is taken that much earlier.
    float driftGain = 0.3f;
    double driftSpanS = 1.0;
    double receiverLatencyS = 0.1;
    // No ground speed of this aircraft (m/s): a fix further from the last than this allows
    // jumped (a corrupt fix, a receiver settling anew) and is left out; a fit this fast
    // counts as no fit.
    double fastestSpeed = 80.0;
};

class AidedAHRS {
  public:
    explicit AidedAHRS(const AidedTuning& tuning = AidedTuning());

    // One step: acceleration in body axes (m/s², as published), calibrated rates p, q, r
    // (rad/s), dt in seconds.
    void update(const float acceleration[3], const float rates[3], float dt);
    // The line an attitude-log pass wrote, after the update of that pass: its time column
    // (seconds) and its satellite values (degrees; zeros are no fix). The line's time is the
    // estimator's clock for the age of fixes, so a replay of the log keeps the same one.
    void noteSatellite(float time, float latitudeDeg, float longitudeDeg);
    void getEuler(float* roll, float* pitch, float* yaw) const;

    // Whether the last update took the aircraft's acceleration out.
    bool aiding() const { return aided; }
    // Whether it did so without fresh fixes, on the held speed.
    bool coasting() const { return aided && coast; }
    // The last update's share of the correction (0 to 1): falls as the measured force leaves
    // 1 g, as the rates grow and through an outage.
    float correctionWeight() const { return lastWeight; }
    // The acceleration the last update took out, body axes, m/s²; zero while not aiding.
    void compensation(float out[3]) const;
    float speed() const { return speedEstimate; }
    // The time of the last line noted, seconds.
    float time() const { return clock; }

    float getW() const { return w; }
    float getX() const { return x; }
    float getY() const { return y; }
    float getZ() const { return z; }

  private:
    bool fixIsFresh() const;
    // The rate, in body axes, that turns the estimate by the drift correction's tilt.
    void driftRate(float out[3]) const;
    // The share of the correction an outage leaves, 1 with fresh fixes; negative when the
    // outage has outlasted coasting.
    float outageShare(float dt);
    float forceWeight(float ax, float ay, float az, float gx, float gy, float gz) const;

    AidedTuning tuning;
    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
    float integralFeedback[3] = {0.0f, 0.0f, 0.0f};
    GroundTrack track;
    float clock = 0.0f;
    bool haveFit = false;
    float lastFitClock = 0.0f;
    bool aided = false;
    float speedEstimate = 0.0f;
    float heldSpeed = 0.0f;
    bool coast = false;
    float regained = 1.0f;
    float lastWeight = 0.0f;
    VelocityDrift drift;
    double passForce[2] = {0.0, 0.0};
    float pathRate[3] = {0.0f, 0.0f, 0.0f};
    float accelerationBias = 0.0f;
    float lastCompensation[3] = {0.0f, 0.0f, 0.0f};
};
