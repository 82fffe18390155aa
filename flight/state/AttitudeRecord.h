// What one attitude pass read and published: the values of its log line, taken once after the
// estimator's step and written from this record, and the interval it measured. Telemetry reads
// the attitude, the sensors and the barometer from here as the pass published them. Fields
// are 4-byte values only, so a record has no padding to publish; a new value of the pass goes
// in as one more field of AttitudeRecord (not of the line, whose fields are its columns).
#pragma once

#include <array>
#include <cstring>
#include <type_traits>

#include <cstddef>

#include "flight/logging/RunFileLayout.h"

// One attitude-log line, its fields in column order.
struct AttitudeLine {
    float time;  // the time sum, seconds
    float roll, pitch, yaw;
    float p, q, r;  // calibrated rates
    float accx, accy, accz, gyrx, gyry, gyrz, magx, magy, magz;
    float accx2, accy2, accz2, gyrx2, gyry2, gyrz2, magx2, magy2, magz2;
    float pressureMbar, temperatureC;
    float latitude, longitude, l_acc, h_ell, h_msl, h_acc;

    static constexpr size_t kColumns = kAttitudeLogColumns;
    std::array<float, kColumns> columns() const {
        std::array<float, kColumns> values;
        std::memcpy(values.data(), this, sizeof(values));
        return values;
    }
};
static_assert(std::is_standard_layout_v<AttitudeLine> &&
                  sizeof(AttitudeLine) == AttitudeLine::kColumns * sizeof(float),
              "one float per column, nothing between them");
// The fields stand where the run files' layout puts their columns.
constexpr size_t columnOf(size_t offset) {
    return offset / sizeof(float);
}
static_assert(columnOf(offsetof(AttitudeLine, time)) == kTimeColumn &&
                  columnOf(offsetof(AttitudeLine, roll)) == kRollColumn &&
                  columnOf(offsetof(AttitudeLine, yaw)) == kYawColumn &&
                  columnOf(offsetof(AttitudeLine, p)) == kRatesColumn &&
                  columnOf(offsetof(AttitudeLine, accx)) == kAccelerationColumn &&
                  columnOf(offsetof(AttitudeLine, gyrx)) == kGyroscopeColumn &&
                  columnOf(offsetof(AttitudeLine, magx)) == kMagnetometerColumn &&
                  columnOf(offsetof(AttitudeLine, accx2)) == kSecondAccelerationColumn &&
                  columnOf(offsetof(AttitudeLine, gyrx2)) == kSecondGyroscopeColumn &&
                  columnOf(offsetof(AttitudeLine, magx2)) == kSecondMagnetometerColumn &&
                  columnOf(offsetof(AttitudeLine, pressureMbar)) == kPressureColumn &&
                  columnOf(offsetof(AttitudeLine, temperatureC)) == kTemperatureColumn &&
                  columnOf(offsetof(AttitudeLine, latitude)) == kLatitudeColumn &&
                  columnOf(offsetof(AttitudeLine, longitude)) == kLongitudeColumn &&
                  columnOf(offsetof(AttitudeLine, l_acc)) == kLatLonAccuracyColumn &&
                  columnOf(offsetof(AttitudeLine, h_ell)) == kHeightEllipsoidColumn &&
                  columnOf(offsetof(AttitudeLine, h_msl)) == kHeightMslColumn &&
                  columnOf(offsetof(AttitudeLine, h_acc)) == kHeightAccuracyColumn,
              "the line's fields in the log's column order");

struct AttitudeRecord {
    AttitudeLine line;
    float dt;    // the interval measured this pass, seconds
    float step;  // the interval the estimator was given (0 on the first pass)
};
