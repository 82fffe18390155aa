// The aircraft's velocity over the ground for telemetry, from the satellite fixes through the
// ground track's straight-line fit (the receiver's own velocity is not read): north, east and
// the climb from the fixes' heights. Each new fix is taken once, at the round that first sees
// it, and timed by the receiver's time of week: how late a sampler happens to look (a loaded
// machine, a link read in bursts) must not stretch or squeeze the intervals the fit divides by.
#pragma once

#include <cstdint>

#include "flight/estimator/GroundTrack.h"

class GroundVelocity {
  public:
    struct Velocity {
        bool known = false;
        double north = 0.0, east = 0.0, up = 0.0;  // m/s
        double speed = 0.0;                        // horizontal, m/s
        double courseDeg = 0.0;                    // of the track, from north to east, 0..360
    };
    // Longer without a fix, the velocity is unknown.
    static constexpr double kStaleAfterS = 2.0;

    // The latest fix (count 0: none yet), of the receiver's time of week; heightM above sea
    // level.
    void note(uint32_t fixCount, uint32_t timeOfWeekMs, double latitudeDeg, double longitudeDeg,
              double heightM, uint64_t nowMicros);
    Velocity velocity(uint64_t nowMicros) const;
    void reset();

  private:
    // Half a second of fixes: a fit over a longer window lags an accelerating take-off run by
    // more than a pilot would want to read off the speed.
    GroundTrack track{1.0};
    uint32_t lastCount = 0;
    bool haveFix = false;
    uint32_t lastTimeOfWeekMs = 0;
    double receiverSeconds = 0.0;  // since the first fix, on the receiver's clock
    uint64_t lastSeenMicros = 0;   // when the latest fix was first seen, on ours
};
