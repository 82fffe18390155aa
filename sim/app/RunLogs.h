// Reading a run's logs back: the program's attitude and control logs and the truth log.
// Lines that do not hold the full number of values (the one being written when the run
// stopped, say) are skipped and counted.
#pragma once

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "flight/logging/RunFileLayout.h"

namespace sim {

// An angle in radians brought into -pi to pi.
double wrapAngle(double radians);

class RunLogs {
  public:
    static constexpr int kAttitudeColumns = kAttitudeLogColumns;
    static constexpr int kControlColumns = kControlLogColumns;
    // Attitude log columns.
    enum AttitudeColumn {
        kTsum = kTimeColumn,
        kRoll = kRollColumn,
        kPitch = kPitchColumn,
        kYaw = kYawColumn,
        kP = kRatesColumn,
        kQ = kRatesColumn + 1,
        kR = kRatesColumn + 2,
        kAccX = kAccelerationColumn,
        kGyrX = kGyroscopeColumn,
        kMagX = kMagnetometerColumn,
        kAccX2 = kSecondAccelerationColumn,
        kGyrX2 = kSecondGyroscopeColumn,
        kMagX2 = kSecondMagnetometerColumn,
        kPressure = kPressureColumn,
        kTemperature = kTemperatureColumn,
        kLatitude = kLatitudeColumn,
        kLongitude = kLongitudeColumn,
        kLAcc = kLatLonAccuracyColumn,
        kHEll = kHeightEllipsoidColumn,
        kHMsl = kHeightMslColumn,
        kHAcc = kHeightAccuracyColumn
    };
    // Control log columns.
    enum ControlColumn {
        kCtlTsum = kControlTimeColumn,
        kCtlRc2 = kControlRc2Column,
        kCtlRc3 = kControlRc3Column,
        kCtlRoll = kControlRollColumn,
        kCtlPitch = kControlPitchColumn,
        kCtlRc0 = kControlRc0Column,
        kCtlRc5 = kControlRc5Column,
        kCtlRc1 = kControlRc1Column,
        kCtlRc4 = kControlRc4Column,
        kCtlOut2 = kControlOut2Column,
        kCtlOut3 = kControlOut3Column,
        kCtlOut0 = kControlOut0Column
    };

    struct TruthSample {
        double time, roll, pitch, yaw, p, q, r;
    };

    std::vector<std::array<double, kAttitudeColumns>> attitude;
    std::vector<std::array<double, kControlColumns>> control;
    std::vector<TruthSample> truth;
    std::string attitudeHeader;
    int skippedLines = 0;
    // One line for each log that was refused (a link, FIFO or folder swapped in for it).
    std::vector<std::string> unread;

    // Each returns false when its file cannot be opened.
    bool readAttitude(const std::string& path);
    bool readControl(const std::string& path);
    bool readTruth(const std::string& path);

    // Truth at a time, linearly between samples (angles across their wrap), clamped to the
    // ends.
    TruthSample truthAt(double time) const;

  private:
    // The whole file at `path` into `in`, by the program's rule for paths in a run folder.
    bool load(const std::string& path, std::istringstream& in);
};

}  // namespace sim
