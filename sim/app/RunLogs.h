// Reading a run's logs back: the program's attitude and control logs and the truth log.
// Lines that do not hold the full number of values (the one being written when the run
// stopped, say) are skipped and counted.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace sim {

// An angle in radians brought into -pi to pi.
double wrapAngle(double radians);

class RunLogs {
  public:
    static constexpr int kAttitudeColumns = 33;
    static constexpr int kControlColumns = 12;
    // Attitude log columns.
    enum AttitudeColumn {
        kTsum = 0,
        kRoll = 1,
        kPitch = 2,
        kYaw = 3,
        kP = 4,
        kQ = 5,
        kR = 6,
        kAccX = 7,
        kGyrX = 10,
        kMagX = 13,
        kAccX2 = 16,
        kGyrX2 = 19,
        kMagX2 = 22,
        kPressure = 25,
        kTemperature = 26,
        kLatitude = 27,
        kLongitude = 28,
        kLAcc = 29,
        kHEll = 30,
        kHMsl = 31,
        kHAcc = 32
    };
    // Control log columns.
    enum ControlColumn {
        kCtlTsum = 0,
        kCtlRc2 = 1,
        kCtlRc3 = 2,
        kCtlRoll = 3,
        kCtlPitch = 4,
        kCtlRc0 = 5,
        kCtlRc5 = 6,
        kCtlRc1 = 7,
        kCtlRc4 = 8,
        kCtlOut2 = 9,
        kCtlOut3 = 10,
        kCtlOut0 = 11
    };

    struct TruthSample {
        double time, roll, pitch, yaw, p, q, r;
    };

    std::vector<std::array<double, kAttitudeColumns>> attitude;
    std::vector<std::array<double, kControlColumns>> control;
    std::vector<TruthSample> truth;
    std::string attitudeHeader;
    int skippedLines = 0;

    // Each returns false when its file cannot be opened.
    bool readAttitude(const std::string& path);
    bool readControl(const std::string& path);
    bool readTruth(const std::string& path);

    // Truth at a time, linearly between samples (angles across their wrap), clamped to the
    // ends.
    TruthSample truthAt(double time) const;
};

}  // namespace sim
