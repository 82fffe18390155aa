/*
 * Turns satellite fixes into a velocity: note places each new fix on a time axis built from the
 * receiver's clock and adds it to the track, and velocity fits that track on request. Our own
 * clock serves only to judge how old the latest fix is.
 */
#include "flight/telemetry/GroundVelocity.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kWeekMs = 7u * 24u * 3600u * 1000u;
}  // namespace

void GroundVelocity::note(uint32_t fixCount, uint32_t timeOfWeekMs, double latitudeDeg,
                          double longitudeDeg, double heightM, uint64_t nowMicros) {
    if (fixCount == 0 || fixCount == lastCount) {
        return;
    }
    lastCount = fixCount;
    // From 604799900 ms to 100 ms in the new week, the step comes out as 200 ms.
    if (haveFix) {
        // Across the week's end the time of week starts again from 0.
        const uint32_t stepMs = (timeOfWeekMs % kWeekMs + kWeekMs - lastTimeOfWeekMs) % kWeekMs;
        receiverSeconds += static_cast<double>(stepMs) * 1e-3;
    }
    haveFix = true;
    lastTimeOfWeekMs = timeOfWeekMs % kWeekMs;
    lastSeenMicros = nowMicros;
    // Seconds from the first fix keep the fit's sums well inside a double's precision.
    track.addFix(receiverSeconds, latitudeDeg, longitudeDeg, heightM);
}

GroundVelocity::Velocity GroundVelocity::velocity(uint64_t nowMicros) const {
    Velocity v;
    // A time before the last sighting would wrap the unsigned age computed below.
    if (!haveFix || nowMicros < lastSeenMicros) {
        return v;
    }
    const GroundTrack::Fit fit = track.fit();
    if (!fit.valid || static_cast<double>(nowMicros - lastSeenMicros) * 1e-6 > kStaleAfterS) {
        return v;
    }
    v.known = true;
    v.north = fit.north;
    v.east = fit.east;
    v.up = fit.companionRate;
    v.speed = fit.speed;
    // With east as the first argument the angle runs clockwise from north: due west gives -90,
    // which becomes 270.
    double course = std::atan2(fit.east, fit.north) * 180.0 / kPi;
    if (course < 0.0) {
        course += 360.0;
    }
    // A tiny negative angle plus 360 can round to exactly 360, which is shown as 0.
    v.courseDeg = course >= 360.0 ? 0.0 : course;
    return v;
}

void GroundVelocity::reset() {
    *this = GroundVelocity();
}
