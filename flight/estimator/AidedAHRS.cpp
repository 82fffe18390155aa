#include "flight/estimator/AidedAHRS.h"

#include <algorithm>
#include <cmath>

#include "flight/estimator/MahonyStep.h"

namespace {
constexpr double kStandardGravity = 9.80665;  // m/s² per g
constexpr float kGravity = 9.80665f;
// The satellite values as the attitude log prints them, six decimals: what a replay reads.
constexpr double kPrintedScale = 1e6;

double asPrinted(float value) {
    return std::nearbyint(static_cast<double>(value) * kPrintedScale) / kPrintedScale;
}
}  // namespace

AidedAHRS::AidedAHRS(const AidedTuning& t)
    : tuning(t), track(t.fixWindowS, t.fastestSpeed), drift(t.driftSpanS) {}

bool AidedAHRS::fixIsFresh() const {
    return haveFit && static_cast<double>(clock) - track.lastFixTime() <= tuning.staleAfterS;
}

float AidedAHRS::outageShare(float dt) {
    if (fixIsFresh()) {
        coast = false;
        if (regained < 1.0f) {
            regained =
                tuning.regainS > 0.0f ? std::min(1.0f, regained + dt / tuning.regainS) : 1.0f;
        }
        return regained;
    }
    const double age = static_cast<double>(clock) - static_cast<double>(lastFitClock);
    if (!aided || age > tuning.coastS) {
        return -1.0f;
    }
    if (!coast) {
        // The outage begins: from here on the speed is the one the aircraft flew at lately.
        coast = true;
        speedEstimate = heldSpeed;
        drift.forgetVelocities();
    }
    const double span = tuning.coastS - tuning.staleAfterS;
    const double fade = span > 0.0 ? std::clamp((tuning.coastS - age) / span, 0.0, 1.0) : 0.0;
    regained = std::min(regained, static_cast<float>(fade));
    return regained;
}

float AidedAHRS::forceWeight(float ax, float ay, float az, float gx, float gy, float gz) const {
    // The weight follows the specific force as measured, before the compensation.
    const float measured = std::sqrt(ax * ax + ay * ay + az * az);
    const float away = std::fabs(measured - 1.0f);
    float weight = 1.0f;
    if (away >= tuning.zeroWeightG) {
        weight = 0.0f;
    } else if (away > tuning.fullWeightG) {
        weight = (tuning.zeroWeightG - away) / (tuning.zeroWeightG - tuning.fullWeightG);
    }
    if (tuning.calmRate > 0.0f) {
        const float calm = tuning.calmRate * tuning.calmRate;
        weight *= calm / (calm + gx * gx + gy * gy + gz * gz);
    }
    return weight;
}

void AidedAHRS::update(const float acceleration[3], const float rates[3], float dt) {
    // The described filter's units: acceleration in g, rounded to single as it rounds them.
    float ax = static_cast<float>(acceleration[0] / kStandardGravity);
    float ay = static_cast<float>(acceleration[1] / kStandardGravity);
    float az = static_cast<float>(acceleration[2] / kStandardGravity);
    const float gx = rates[0];
    const float gy = rates[1];
    const float gz = rates[2];

    const float share = tuning.aid ? outageShare(dt) : -1.0f;
    if (share < 0.0f) {
        aided = false;
        coast = false;
        lastWeight = 1.0f;
        lastCompensation[0] = lastCompensation[1] = lastCompensation[2] = 0.0f;
        mahonyStep({w, x, y, z}, integralFeedback, tuning.integralGain, tuning.proportionalGain, ax,
                   ay, az, gx, gy, gz, dt);
        return;
    }
    if (!aided) {
        // Taking aiding up from cold: start from the fixes' speed and no learnt bias.
        aided = true;
        regained = 1.0f;
        pathRate[0] = gx;
        pathRate[1] = gy;
        pathRate[2] = gz;
        const GroundTrack::Fit f = track.fit();
        speedEstimate = static_cast<float>(f.speed);
        heldSpeed = speedEstimate;
        accelerationBias = 0.0f;
        track.shiftCompanions(f.speed - f.meanCompanion);
    }

    // The up direction the present attitude predicts, unit length.
    const float ux = 2.0f * (x * z - w * y);
    // Along the nose (-x): what the accelerometer reads beyond that gravity, plus the bias.
    const float alongTrack = -(ax - ux) * kGravity + accelerationBias;
    if (!coast) {
        speedEstimate += alongTrack * dt;
        heldSpeed += dt / (tuning.heldSpeedLagS + dt) * (speedEstimate - heldSpeed);
    }
    const float v = heldSpeed;
    if (tuning.pathLagS > 0.0f) {
        const float follow = dt / (tuning.pathLagS + dt);
        pathRate[0] += follow * (gx - pathRate[0]);
        pathRate[1] += follow * (gy - pathRate[1]);
        pathRate[2] += follow * (gz - pathRate[2]);
    } else {
        pathRate[0] = gx;
        pathRate[1] = gy;
        pathRate[2] = gz;
    }
    // Held through an outage, the speed changes by nothing the estimate knows of.
    lastCompensation[0] = coast ? 0.0f : -alongTrack;
    lastCompensation[1] = -pathRate[2] * v;
    lastCompensation[2] = pathRate[1] * v;

    // The force in the estimate's earth axes over this pass, for the drift correction.
    passForce[0] = ((1.0f - 2.0f * (y * y + z * z)) * ax + 2.0f * (x * y - w * z) * ay +
                    2.0f * (x * z + w * y) * az) *
                   kGravity * dt;
    passForce[1] = (2.0f * (x * y + w * z) * ax + (1.0f - 2.0f * (x * x + z * z)) * ay +
                    2.0f * (y * z - w * x) * az) *
                   kGravity * dt;
    float turn[3] = {0.0f, 0.0f, 0.0f};
    if (!coast) {
        driftRate(turn);
    }
    const float weight = forceWeight(ax, ay, az, gx, gy, gz) * share;
    lastWeight = weight;
    float cx = 0.0f, cy = 0.0f, cz = 0.0f;
    if (weight > 0.0f) {
        // ax less what the nose-ward acceleration reads is ux + bias / g: take a share of it.
        cx = ux + tuning.biasShare * accelerationBias / kGravity;
        const float uy = 2.0f * (w * x + y * z);
        cy = uy + tuning.rollShare * (ay - lastCompensation[1] / kGravity - uy);
        cz = az - lastCompensation[2] / kGravity;
    }
    // Until the drift correction has compared once (a start in the air), the fast correction
    // alone levels the estimate, at the described gain.
    const float fastGain =
        drift.compared() ? tuning.aidedProportionalGain : tuning.proportionalGain;
    mahonyStep({w, x, y, z}, integralFeedback, tuning.integralGain * weight, fastGain * weight, cx,
               cy, cz, gx + turn[0], gy + turn[1], gz + turn[2], dt);
}

void AidedAHRS::driftRate(float out[3]) const {
    double tilt[2];
    if (tuning.driftGain <= 0.0f || !drift.tiltError(tilt)) {
        return;
    }
    const float ea = tuning.driftGain * static_cast<float>(tilt[0]);
    const float eb = tuning.driftGain * static_cast<float>(tilt[1]);
    // Earth axes to body axes: the transpose of the attitude's rotation, its first two rows.
    out[0] = (1.0f - 2.0f * (y * y + z * z)) * ea + 2.0f * (x * y + w * z) * eb;
    out[1] = 2.0f * (x * y - w * z) * ea + (1.0f - 2.0f * (x * x + z * z)) * eb;
    out[2] = 2.0f * (x * z + w * y) * ea + 2.0f * (y * z - w * x) * eb;
}

void AidedAHRS::noteSatellite(float time, float latitudeDeg, float longitudeDeg) {
    clock = time;
    if (aided) {
        drift.addForce(clock, passForce[0], passForce[1]);
    }
    passForce[0] = passForce[1] = 0.0;
    if (!tuning.aid || (latitudeDeg == 0.0f && longitudeDeg == 0.0f)) {
        return;
    }
    track.addFix(clock, asPrinted(latitudeDeg), asPrinted(longitudeDeg), speedEstimate);
    const GroundTrack::Fit f = track.fit();
    const double sinceLastFit =
        haveFit ? static_cast<double>(clock) - static_cast<double>(lastFitClock) : 0.0;
    haveFit = f.valid && f.speed <= tuning.fastestSpeed;
    if (!haveFit) {
        return;
    }
    lastFitClock = clock;
    if (!aided) {
        return;
    }
    drift.addVelocity(f.meanTime - tuning.receiverLatencyS, f.north, f.east, f.velocityVariance);
    // The fit stands for the fixes' mean time; so do the averaged estimates it is held against.
    const double error = f.speed - f.meanCompanion;
    const double pull = std::min(sinceLastFit, tuning.longestPullS);
    const double step = tuning.speedGain * pull * error;
    speedEstimate = static_cast<float>(speedEstimate + step);
    accelerationBias = static_cast<float>(accelerationBias + tuning.biasGain * pull * error);
    track.shiftCompanions(step);
}

void AidedAHRS::getEuler(float* roll, float* pitch, float* yaw) const {
    mahonyEuler(w, x, y, z, roll, pitch, yaw);
}

void AidedAHRS::compensation(float out[3]) const {
    out[0] = lastCompensation[0];
    out[1] = lastCompensation[1];
    out[2] = lastCompensation[2];
}
