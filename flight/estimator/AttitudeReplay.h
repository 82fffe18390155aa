// Feeds the lines of an attitude log back through the estimator: each line's time column,
// published acceleration and calibrated rates, and the satellite values of the line before,
// in the order the attitude loop feeds them in flight.
#pragma once

#include <array>
#include <vector>

#include "flight/estimator/AidedAHRS.h"
#include "flight/loops/AttitudeLoop.h"

class AttitudeReplay {
  public:
    static constexpr size_t kColumns = kAttitudeLogColumns;
    using Line = std::array<double, kColumns>;
    struct Angles {
        float roll, pitch, yaw;
    };

    // The described filter is the tuning with aid off.
    static std::vector<Angles> run(const std::vector<Line>& lines, const AidedTuning& tuning);

    // Log columns the replay reads.
    static constexpr size_t kTime = kTimeColumn;
    static constexpr size_t kRoll = kRollColumn;
    static constexpr size_t kRates = kRatesColumn;
    static constexpr size_t kAcceleration = kAccelerationColumn;
    static constexpr size_t kLatitude = kLatitudeColumn;
    static constexpr size_t kLongitude = kLongitudeColumn;
};
