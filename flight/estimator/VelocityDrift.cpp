#include "flight/estimator/VelocityDrift.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kGravity = 9.80665;
// Below this a summed horizontal force has no direction to compare along, m/s.
constexpr double kLeastSum = 1e-6;
}  // namespace

void VelocityDrift::addForce(double time, double a, double b) {
    runningA += a;
    runningB += b;
    if (sumCount == kForceCapacity) {
        sumHead = (sumHead + 1) % kForceCapacity;
        --sumCount;
    }
    sums[(sumHead + sumCount) % kForceCapacity] = Sum{time, runningA, runningB};
    ++sumCount;
}

bool VelocityDrift::sumAt(double t, double& a, double& b) const {
    if (sumCount < 2) {
        return false;
    }
    const Sum& first = sums[sumHead];
    const Sum& last = sums[(sumHead + sumCount - 1) % kForceCapacity];
    if (t < first.t || t > last.t) {
        return false;
    }
    // From the newest back: the times asked for are recent.
    for (size_t i = sumCount - 1; i > 0; --i) {
        const Sum& later = sums[(sumHead + i) % kForceCapacity];
        const Sum& earlier = sums[(sumHead + i - 1) % kForceCapacity];
        if (earlier.t <= t) {
            const double gap = later.t - earlier.t;
            const double share = gap > 0.0 ? (t - earlier.t) / gap : 1.0;
            a = earlier.a + share * (later.a - earlier.a);
            b = earlier.b + share * (later.b - earlier.b);
            return true;
        }
    }
    a = first.a;
    b = first.b;
    return true;
}

bool VelocityDrift::addVelocity(double time, double north, double east, double variance) {
    if (velocityCount == kVelocityCapacity) {
        velocityHead = (velocityHead + 1) % kVelocityCapacity;
        --velocityCount;
    }
    velocities[(velocityHead + velocityCount) % kVelocityCapacity] =
        Velocity{time, north, east, variance};
    ++velocityCount;
    // The newest velocity kept that lies at least the span before this one.
    const Velocity* before = nullptr;
    for (size_t i = velocityCount - 1; i-- > 0;) {
        const Velocity& v = velocities[(velocityHead + i) % kVelocityCapacity];
        if (time - v.t >= span) {
            before = &v;
            break;
        }
    }
    // A comparison that cannot be made leaves no old one standing: it would go on turning the
    // estimate by a tilt it no longer has.
    haveError = false;
    if (before == nullptr) {
        return false;
    }
    double a0, b0, a1, b1;
    if (!sumAt(before->t, a0, b0) || !sumAt(time, a1, b1)) {
        return false;
    }
    const double interval = time - before->t;
    const double sa = a1 - a0;
    const double sb = b1 - b0;
    const double summed = std::hypot(sa, sb);
    const double dn = north - before->north;
    const double de = east - before->east;
    // Both parts of both velocities scatter.
    const double scatter = 2.0 * (variance + before->variance);
    const double seen = std::sqrt(std::max(0.0, dn * dn + de * de - scatter));
    if (summed < kLeastSum) {
        return false;
    }
    // The sum's excess along itself, as a tilt: the force that much off the vertical.
    const double excess = (summed - seen) / (kGravity * interval);
    const double ea = excess * sa / summed;
    const double eb = excess * sb / summed;
    // The rotation that takes the estimate's up back by that tilt, about the earth axes.
    error[0] = eb;
    error[1] = -ea;
    haveError = true;
    everCompared = true;
    return true;
}

bool VelocityDrift::tiltError(double out[2]) const {
    if (!haveError) {
        return false;
    }
    out[0] = error[0];
    out[1] = error[1];
    return true;
}
