#include "flight/telemetry/GroundVelocity.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

void GroundVelocity::note(uint32_t fixCount, double latitudeDeg, double longitudeDeg,
                          double heightM, uint64_t nowMicros) {
    if (fixCount == 0 || fixCount == lastCount) {
        return;
    }
    lastCount = fixCount;
    if (!haveEpoch) {
        haveEpoch = true;
        epochMicros = nowMicros;
    }
    // Seconds from the first fix keep the fit's sums well inside a double's precision.
    track.addFix(static_cast<double>(nowMicros - epochMicros) * 1e-6, latitudeDeg, longitudeDeg,
                 heightM);
}

GroundVelocity::Velocity GroundVelocity::velocity(uint64_t nowMicros) const {
    Velocity v;
    const double last = track.lastFixTime();
    if (!haveEpoch || last < 0.0 || nowMicros < epochMicros) {
        return v;
    }
    const double now = static_cast<double>(nowMicros - epochMicros) * 1e-6;
    const GroundTrack::Fit fit = track.fit();
    if (!fit.valid || now - last > kStaleAfterS) {
        return v;
    }
    v.known = true;
    v.north = fit.north;
    v.east = fit.east;
    v.up = fit.companionRate;
    v.speed = fit.speed;
    double course = std::atan2(fit.east, fit.north) * 180.0 / kPi;
    if (course < 0.0) {
        course += 360.0;
    }
    v.courseDeg = course >= 360.0 ? 0.0 : course;
    return v;
}

void GroundVelocity::reset() {
    *this = GroundVelocity();
}
