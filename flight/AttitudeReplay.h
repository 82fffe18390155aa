// Feeds the lines of an attitude log back through the estimator: each line's time column,
// published acceleration and calibrated rates, and the satellite values of the line before,
// in the order the attitude loop feeds them in flight.
#pragma once

#include <array>
#include <vector>

#include "flight/AidedAHRS.h"

class AttitudeReplay {
  public:
    static constexpr size_t kColumns = 33;
    using Line = std::array<double, kColumns>;
    struct Angles {
        float roll, pitch, yaw;
    };

    // The described filter is the tuning with aid off.
    static std::vector<Angles> run(const std::vector<Line>& lines, const AidedTuning& tuning);

    // Log columns the replay reads.
    static constexpr size_t kTime = 0;
    static constexpr size_t kRoll = 1;
    static constexpr size_t kRates = 4;
    static constexpr size_t kAcceleration = 7;
    static constexpr size_t kLatitude = 27;
    static constexpr size_t kLongitude = 28;
};
