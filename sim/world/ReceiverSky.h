// What a satellite receiver makes of the aircraft's true fix: its solution comes out some time
// after the moment it describes (the solution latency), and each one scatters about the truth
// by white noise. The slow wander of the position that the satellites in view cause is laid on
// afterwards, by halvane-sim's environment errors.
//
// A solution carries its own time of week, the time it describes, so a reader that knows the
// latency can line it up with what it measured itself at that time.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "sim/world/World.h"

namespace sim {

class ReceiverSky {
  public:
    // How good the receiver is from a time on.
    struct Quality {
        double timeS = 0.0;
        double latencyS = kDefaultLatencyS;
        double noiseM = kDefaultNoiseM;  // RMS per horizontal axis; vertical 1.5 times
    };
    // A small module's receiver in open sky: a tenth of a second from measurement to message,
    // a few decimetres of scatter from fix to fix.
    static constexpr double kDefaultLatencyS = 0.1;
    static constexpr double kDefaultNoiseM = 0.3;
    static constexpr double kVerticalPerHorizontalNoise = 1.5;
    // Doppler velocity scatters far less than code positions: about 0.05 m/s beside 0.3 m.
    // It scales with the position noise, so that a noise of 0 is the ideal receiver.
    static constexpr double kVelocityNoisePerPositionNoise = 0.05 / 0.3;
    // Latencies beyond this are not a receiver's but a fault's.
    static constexpr double kLongestLatencyS = 2.0;

    // changes in time order; before the first (or without any) the defaults hold.
    ReceiverSky(std::vector<Quality> changes, uint32_t seed);

    // Takes the true fix at time t (seconds, rising from call to call) and puts in its place
    // what the receiver reports at t: the fix of t - latency, with its noise.
    void apply(GnssFix& fix, double timeS);

    Quality qualityAt(double timeS) const;

  private:
    struct Sample {
        double timeS;
        GnssFix fix;
    };

    std::vector<Quality> changes;
    std::deque<Sample> history;
    std::mt19937 generator;
    std::normal_distribution<double> unit{0.0, 1.0};
};

}  // namespace sim
