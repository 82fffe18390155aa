/*
 * Turns satellite fixes into a ground velocity by fitting straight lines of position against time
 * over a short window. Accepted fixes are projected to metres from the first one and kept in a
 * ring buffer, which the fit reads without changing. Each entry also carries the caller's
 * companion value, averaged over the same fixes so that both can be compared at one mean time.
 */
#include "flight/estimator/GroundTrack.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusM = 6371000.0;
constexpr double kMetresPerDegree = kEarthRadiusM * kPi / 180.0;
// With two fixes the variance's divisor, 2 * (n - 2), would be zero.
constexpr size_t kLeastFixes = 3;
constexpr double kLeastSpanOfWindow = 0.6;
// What a receiver's position may wander between two fixes beside the motion, metres.
constexpr double kWanderM = 3.0;
}  // namespace

bool GroundTrack::addFix(double t, double latitudeDeg, double longitudeDeg, double companion) {
    if (latitudeDeg == 0.0 && longitudeDeg == 0.0) {
        return false;
    }
    if (!haveOrigin) {
        haveOrigin = true;
        originLatitude = latitudeDeg;
        originLongitude = longitudeDeg;
        // The east scale stays that of the origin's latitude: at 60 degrees, about 55.6 km per
        // degree instead of 111.2.
        metresPerDegreeEast = kMetresPerDegree * std::cos(latitudeDeg * kPi / 180.0);
    }
    Entry e{t, (latitudeDeg - originLatitude) * kMetresPerDegree,
            (longitudeDeg - originLongitude) * metresPerDegreeEast, companion};
    if (count > 0) {
        const Entry& last = entries[(head + count - 1) % kCapacity];
        const double dn = e.north - last.north;
        const double de = e.east - last.east;
        // At 80 m/s and 0.2 s the reach is 19 m. A rejected fix leaves the last entry in place, so
        // the reach grows with time until fixes are accepted again.
        const double reach = fastest * std::max(0.0, t - last.t) + kWanderM;
        if (dn * dn + de * de > reach * reach) {
            return false;
        }
    }
    if (count == kCapacity) {
        head = (head + 1) % kCapacity;
        --count;
    }
    entries[(head + count) % kCapacity] = e;
    ++count;
    // Fixes older than the window are of no more use.
    while (count > 0 && entries[head].t < t - window) {
        head = (head + 1) % kCapacity;
        --count;
    }
    return true;
}

GroundTrack::Fit GroundTrack::fit() const {
    Fit f;
    if (count < kLeastFixes) {
        return f;
    }
    const Entry& first = entries[head];
    const Entry& last = entries[(head + count - 1) % kCapacity];
    // A short span would let position noise dominate the slope; a 1 s window needs 0.6 s.
    if (last.t - first.t < kLeastSpanOfWindow * window) {
        return f;
    }
    double st = 0.0, sn = 0.0, se = 0.0, sc = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = entries[(head + i) % kCapacity];
        st += e.t;
        sn += e.north;
        se += e.east;
        sc += e.companion;
    }
    const double n = static_cast<double>(count);
    const double mt = st / n, mn = sn / n, me = se / n, mc = sc / n;
    double stt = 0.0, stn = 0.0, ste = 0.0, stc = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = entries[(head + i) % kCapacity];
        const double dt = e.t - mt;
        stt += dt * dt;
        stn += dt * (e.north - mn);
        ste += dt * (e.east - me);
        stc += dt * (e.companion - mc);
    }
    // Least-squares slopes: with times taken from their mean, the intercept drops out.
    const double vn = stn / stt;
    const double ve = ste / stt;
    double residuals = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = entries[(head + i) % kCapacity];
        const double dt = e.t - mt;
        const double rn = e.north - mn - vn * dt;
        const double re = e.east - me - ve * dt;
        residuals += rn * rn + re * re;
    }
    // Two axes of n fixes, each line fitted with two numbers.
    f.velocityVariance = residuals / (2.0 * (n - 2.0)) / stt;
    f.valid = true;
    f.speed = std::sqrt(vn * vn + ve * ve);
    f.north = vn;
    f.east = ve;
    f.companionRate = stc / stt;
    f.meanTime = mt;
    f.meanCompanion = mc;
    f.fixes = count;
    return f;
}

double GroundTrack::lastFixTime() const {
    return count == 0 ? -1.0 : entries[(head + count - 1) % kCapacity].t;
}

// Moves the mean companion by delta but leaves its slope unchanged, so a correction the caller has
// already applied is not measured again from older entries.
void GroundTrack::shiftCompanions(double delta) {
    for (size_t i = 0; i < count; ++i) {
        entries[(head + i) % kCapacity].companion += delta;
    }
}
