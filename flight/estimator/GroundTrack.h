// The aircraft's ground speed from the satellite fixes as the attitude log holds them: the
// positions of the last second fitted by a straight line per axis. A fit over a second costs
// half a second of latency but not the velocity noise of differencing two fixes 0.1 s apart,
// whose positions are quantised to 0.42 m in latitude by the single-precision values the
// program keeps.
#pragma once

#include <cstddef>

class GroundTrack {
  public:
    static constexpr size_t kCapacity = 32;

    struct Fit {
        bool valid = false;
        double speed = 0.0;  // horizontal, m/s
        double north = 0.0;  // the speed's north and east parts, m/s
        double east = 0.0;
        double companionRate = 0.0;  // the companion's change per second over the fixes
        // The scatter of each velocity part (m/s)², from the positions' residuals about the
        // line: the receiver's noise as these fixes show it.
        double velocityVariance = 0.0;
        double meanTime = 0.0;       // the time the speed stands for: the mean of the fixes' times
        double meanCompanion = 0.0;  // the fixes' companion values, averaged alike
        size_t fixes = 0;
    };

    // fastestSpeed: m/s no aircraft here flies; a fix further from the last one taken than
    // that allows (plus a few metres of the receiver's own wander) jumped, and is left out.
    explicit GroundTrack(double windowS = 1.0, double fastestSpeed = 80.0)
        : window(windowS), fastest(fastestSpeed) {}

    // A fix at time t (s), in degrees. Latitude and longitude both 0 is the log's "no fix" and
    // is ignored. The companion is a value the caller wants averaged like the times. False
    // when the fix was left out (none, or a jump).
    bool addFix(double t, double latitudeDeg, double longitudeDeg, double companion);
    // The straight-line fit of the fixes within the window before the latest fix; invalid with
    // fewer than three fixes or less than 0.6 of the window between the first and last (a fit
    // over fewer, noisier fixes made the start of aiding tilt the pitch by a degree).
    Fit fit() const;
    // Time of the latest fix, or a negative value when there was none.
    double lastFixTime() const;
    // Adds delta to the companion of every fix held: the caller moved what it compares.
    void shiftCompanions(double delta);

  private:
    struct Entry {
        double t, north, east, companion;
    };
    double window;
    double fastest;
    bool haveOrigin = false;
    double originLatitude = 0.0;
    double originLongitude = 0.0;
    double metresPerDegreeEast = 0.0;
    Entry entries[kCapacity] = {};
    size_t head = 0;
    size_t count = 0;
};
