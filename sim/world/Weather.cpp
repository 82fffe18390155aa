#include "sim/world/Weather.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
}  // namespace

Vec3 Weather::windVelocity(double speedMs, double fromDeg) {
    // Blowing from the north (0) moves the air south, +x; from the east (90) moves it west, -y.
    const double from = fromDeg * kDegToRad;
    return {speedMs * std::cos(from), -speedMs * std::sin(from), 0.0};
}

Vec3 Weather::steadyWindAt(double timeS) const {
    // As the pilot's sticks do: each change starts from wherever the previous one had got to,
    // and the ramp is a straight line between the two velocities (a wind that veers through
    // calm passes through a lull, as the air does).
    Vec3 from;
    Vec3 to;
    double segmentStart = 0.0;
    double ramp = 0.0;
    auto valueAt = [&](double t) {
        if (ramp <= 0.0 || t >= segmentStart + ramp) {
            return to;
        }
        const double f = std::max(0.0, (t - segmentStart) / ramp);
        return Vec3{from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f,
                    from.z + (to.z - from.z) * f};
    };
    for (const WindChange& change : wind) {
        if (change.timeS > timeS) {
            break;
        }
        from = valueAt(change.timeS);
        to = windVelocity(change.speedMs, change.fromDeg);
        segmentStart = change.timeS;
        ramp = change.rampS;
    }
    return valueAt(timeS);
}

double Weather::gustIntensityAt(double timeS) const {
    double intensity = 0.0;
    for (const GustChange& change : gusts) {
        if (change.timeS > timeS) {
            break;
        }
        intensity = change.intensityMs;
    }
    return intensity;
}

}  // namespace sim
