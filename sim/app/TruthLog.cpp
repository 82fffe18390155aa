#include "sim/app/TruthLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "flight/logging/RunFolder.h"

#include "sim/app/ConsoleLine.h"

namespace sim {

namespace {
constexpr size_t kLineCapacity = 1024;
}  // namespace

const char* TruthLog::header() {
    return kTruthLogHeader;
}

TruthLog::TruthLog(const std::string& at) : path(at), lost(printConsoleLine) {
    // Made afresh in the run's folder, never through a link or onto a FIFO planted there.
    std::string name;
    const std::shared_ptr<RunFolder> folder = RunFolder::ofFile(path, name);
    fd = folder != nullptr ? folder->openFile(name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666)
                           : -1;
    if (fd < 0) {
        openError = errno;
        return;
    }
    headerDue = true;
    writeWhole("", 0, 0.0);
}

TruthLog::~TruthLog() {
    if (fd >= 0) {
        ::close(fd);
    }
}

void TruthLog::writeWhole(const char* text, size_t length, double timeS) {
    std::string withHeader;
    if (headerDue) {
        withHeader = std::string(header()) + '\n' + std::string(text, length);
        text = withHeader.data();
        length = withHeader.size();
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            // A full disk takes what fits in the last block: that part of a line is taken
            // back, so the log holds whole lines only. The file is this log's alone.
            const off_t end = ::lseek(fd, 0, SEEK_END);
            if (done > 0 && end >= static_cast<off_t>(done)) {
                if (::ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
                    // Nothing more to be done: the next whole line still starts afresh.
                }
            }
            lost.failed(path, error, timeS);
            return;
        }
        done += static_cast<size_t>(n);
    }
    headerDue = false;
    if (length > 0) {
        lost.wrote(path, timeS);
    }
}

void TruthLog::write(const AirframeTruth& t, const Airframe::Pulses& outputs,
                     const std::array<int, 6>& rc, bool rcSignal, const std::string& phase) {
    if (fd < 0) {
        return;
    }
    char line[kLineCapacity];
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
    n += std::snprintf(line + n, sizeof line - n, "\t%d\t%s\n", rcSignal ? 1 : 0,
                       phase.empty() ? "-" : phase.c_str());
    if (n <= 0 || static_cast<size_t>(n) >= sizeof line) {
        return;  // a phase name too long for a line: never half a line
    }
    writeWhole(line, static_cast<size_t>(n), t.timeS);
}

}  // namespace sim
