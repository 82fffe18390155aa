#include "sim/app/TruthLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sim {

const char* TruthLog::header() {
    return kTruthLogHeader;
}

TruthLog::TruthLog(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 || (out = ::fdopen(fd, "w")) == nullptr) {
        openError = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    std::fprintf(out, "%s\n", header());
}

TruthLog::~TruthLog() {
    if (out != nullptr) {
        std::fclose(out);
    }
}

void TruthLog::flush() {
    if (out != nullptr) {
        std::fflush(out);
    }
}

void TruthLog::write(const AirframeTruth& t, const Airframe::Pulses& outputs,
                     const std::array<int, 6>& rc, bool rcSignal, const std::string& phase) {
    char line[1024];
    int n = std::snprintf(
        line, sizeof line,
        "%.4f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.4f\t%.4f\t%.4f\t%.8f\t%.8f\t%.3f\t%.3f\t"
        "%.3f\t%.3f\t%.2f\t%d\t%.5f\t%.5f\t%.5f\t%.5f\t%.4f",
        t.timeS, t.euler.roll, t.euler.pitch, t.euler.yaw, t.bodyRate.x, t.bodyRate.y, t.bodyRate.z,
        t.specificForce.x, t.specificForce.y, t.specificForce.z, t.latitudeDeg, t.longitudeDeg,
        t.heightMslM, t.heightAboveGroundM, t.airspeedMs, t.climbRateMs, t.headingDeg,
        t.onGround ? 1 : 0, t.elevatorRad, t.aileronLeftRad, t.aileronRightRad, t.rudderRad,
        t.throttle);
    for (double o : outputs) {
        n += std::snprintf(line + n, sizeof line - n, "\t%.1f", o);
    }
    for (int c : rc) {
        n += std::snprintf(line + n, sizeof line - n, "\t%d", c);
    }
    if (out != nullptr) {
        std::fprintf(out, "%s\t%d\t%s\n", line, rcSignal ? 1 : 0,
                     phase.empty() ? "-" : phase.c_str());
    }
}

}  // namespace sim
