/*
 * Reads tab-separated logs into rows of doubles and interpolates the truth between its samples.
 * Each reader pulls its file into memory through load, then goes line by line: a line that parses
 * becomes a row, one that does not raises skippedLines, which the three readers share. The readers
 * append, so a second read on the same object adds to the first.
 */
#include "sim/app/RunLogs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "flight/logging/RunFolder.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Splits on tabs and converts; false unless exactly `count` numbers are there.
template <size_t N>
bool numbers(const std::string& line, std::array<double, N>& out) {
    const char* p = line.c_str();
    for (size_t i = 0; i < N; ++i) {
        char* end = nullptr;
        out[i] = std::strtod(p, &end);
        if (end == p) {
            return false;
        }
        p = end;
        if (i + 1 < N) {
            // A tab must follow each value but the last, so a line with too few values fails here.
            if (*p != '\t') {
                return false;
            }
            ++p;
        }
    }
    // Extra columns fail too; a carriage return is let through for files with CRLF line ends.
    return *p == '\0' || *p == '\r';
}

// Far beyond any run's log; the rest of a bigger file is left out.
constexpr size_t kLogReadLimit = size_t{1} << 30;

}  // namespace

bool RunLogs::load(const std::string& path, std::istringstream& in) {
    // By the program's rule: a log swapped for a link, FIFO or folder is reported, not read.
    std::string text;
    const ProjectFileRead read = readProjectFile(path, kLogReadLimit, text);
    if (read == ProjectFileRead::Link || read == ProjectFileRead::NotRegular) {
        unread.push_back(path + ": " +
                         refusalReason(read == ProjectFileRead::Link ? ELOOP : ENXIO) +
                         "; not read");
    }
    // A file over the limit still counts as loaded; other failures return false and add nothing to
    // unread.
    if (read != ProjectFileRead::Read && read != ProjectFileRead::TooLarge) {
        return false;
    }
    in.str(std::move(text));
    return true;
}

// Turns by whole circles, so 3.5 becomes about -2.78; exactly pi and -pi stay as they are.
double wrapAngle(double a) {
    while (a > kPi) {
        a -= 2.0 * kPi;
    }
    while (a < -kPi) {
        a += 2.0 * kPi;
    }
    return a;
}

bool RunLogs::readAttitude(const std::string& path) {
    std::istringstream in;
    if (!load(path, in)) {
        return false;
    }
    std::string line;
    std::getline(in, attitudeHeader);
    std::array<double, kAttitudeColumns> row{};
    while (std::getline(in, line)) {
        if (numbers(line, row)) {
            attitude.push_back(row);
        } else {
            ++skippedLines;
        }
    }
    return true;
}

bool RunLogs::readControl(const std::string& path) {
    std::istringstream in;
    if (!load(path, in)) {
        return false;
    }
    std::string line;
    std::array<double, kControlColumns> row{};
    // No line is set aside as a header here, unlike in the other two logs.
    while (std::getline(in, line)) {
        if (numbers(line, row)) {
            control.push_back(row);
        } else {
            ++skippedLines;
        }
    }
    return true;
}

bool RunLogs::readTruth(const std::string& path) {
    std::istringstream in;
    if (!load(path, in)) {
        return false;
    }
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        const char* p = line.c_str();
        double v[7];
        bool ok = true;
        for (double& x : v) {
            char* end = nullptr;
            x = std::strtod(p, &end);
            // Each of the seven values must be followed by a tab, so a line needs a further column
            // to count.
            if (end == p || *end != '\t') {
                ok = false;
                break;
            }
            p = end + 1;
        }
        if (ok) {
            truth.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
        } else {
            ++skippedLines;
        }
    }
    return true;
}

RunLogs::TruthSample RunLogs::truthAt(double time) const {
    if (truth.empty()) {
        return {time, 0, 0, 0, 0, 0, 0};
    }
    if (time <= truth.front().time) {
        return truth.front();
    }
    if (time >= truth.back().time) {
        return truth.back();
    }
    // Needs truth in rising time order. The two clamps above leave time strictly inside, so a
    // sample exists on both sides.
    const auto after = std::lower_bound(truth.begin(), truth.end(), time,
                                        [](const TruthSample& s, double t) { return s.time < t; });
    const TruthSample& b = *after;
    const TruthSample& a = *(after - 1);
    const double f = (b.time > a.time) ? (time - a.time) / (b.time - a.time) : 0.0;
    auto lerp = [f](double x, double y) { return x + (y - x) * f; };
    // The shorter way round: a quarter of the way from 3.1 to -3.1 is about 3.12, not 1.55.
    auto lerpAngle = [f](double x, double y) { return wrapAngle(x + wrapAngle(y - x) * f); };
    return {time,
            lerpAngle(a.roll, b.roll),
            lerp(a.pitch, b.pitch),
            lerpAngle(a.yaw, b.yaw),
            lerp(a.p, b.p),
            lerp(a.q, b.q),
            lerp(a.r, b.r)};
}

}  // namespace sim
