#include "sim/world/ReceiverSky.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusM = 6371000.0;
constexpr uint32_t kStreamTag = 0x6E55u;
// Times that differ by less than this are the same step's, whatever their last bits.
constexpr double kTimeRoundingS = 1e-9;

}  // namespace

ReceiverSky::ReceiverSky(std::vector<Quality> qualityChanges, uint32_t seed)
    : changes(std::move(qualityChanges)) {
    std::seed_seq mixed{seed, kStreamTag};
    generator.seed(mixed);
}

ReceiverSky::Quality ReceiverSky::qualityAt(double timeS) const {
    Quality current;
    for (const Quality& change : changes) {
        if (change.timeS > timeS) {
            break;
        }
        current = change;
    }
    return current;
}

void ReceiverSky::apply(GnssFix& fix, double timeS) {
    history.push_back({timeS, fix});
    const Quality quality = qualityAt(timeS);
    const double latency = std::clamp(quality.latencyS, 0.0, kLongestLatencyS);
    // Keep what the longest latency may still ask for, and drop what lies before it.
    while (history.size() > 1 && history[1].timeS <= timeS - kLongestLatencyS) {
        history.pop_front();
    }
    // The newest sample that is at least the latency old (to within a rounding of the
    // times); the oldest one at the start of a run, when nothing is that old yet.
    const double wanted = timeS - latency + kTimeRoundingS;
    auto described =
        std::upper_bound(history.begin(), history.end(), wanted,
                         [](double t, const Sample& sample) { return t < sample.timeS; });
    fix = described == history.begin() ? history.front().fix : std::prev(described)->fix;

    if (quality.noiseM <= 0.0) {
        return;
    }
    const double north = quality.noiseM * unit(generator);
    const double east = quality.noiseM * unit(generator);
    const double up = kVerticalPerHorizontalNoise * quality.noiseM * unit(generator);
    const double latitudeRad = fix.latitudeDeg * kPi / 180.0;
    fix.latitudeDeg += north / kEarthRadiusM * 180.0 / kPi;
    fix.longitudeDeg += east / (kEarthRadiusM * std::cos(latitudeRad)) * 180.0 / kPi;
    fix.heightMslM += up;
    fix.heightEllipsoidM += up;
    const double velocityNoise = kVelocityNoisePerPositionNoise * quality.noiseM;
    fix.velocityNorthMs += velocityNoise * unit(generator);
    fix.velocityEastMs += velocityNoise * unit(generator);
    fix.velocityDownMs += kVerticalPerHorizontalNoise * velocityNoise * unit(generator);
}

}  // namespace sim
