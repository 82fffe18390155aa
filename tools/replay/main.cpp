// halvane-replay: feeds an attitude log's recorded readings and time column back through the
// estimator the program flies with (described or aided, with its gains or others) and writes
// a log of the same format beside it, with the replayed ROLL, PITCH and YAW, plus the
// difference of each to the logged attitude.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "flight/estimator/AttitudeReplay.h"
#include "flight/logging/RunFileLayout.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

const std::string kUsage =
    std::string(
        "Usage: halvane-replay [--estimator described|aided] [--kp GAIN] [--ki GAIN]\n"
        "                      [--speed-gain PER_S] [--bias-gain PER_S2] [--full-weight-g G]\n"
        "                      [--zero-weight-g G] [--calm-rate RAD_S] [--bias-share SHARE]\n"
        "                      [--roll-share SHARE] [--path-lag S] [--fix-window S] LOG\n"
        "Replays the attitude log LOG (") +
    kOutputFolderName + "/" + kAttitudeLogFile.prefix + "N" + kAttitudeLogFile.suffix +
    ") through the estimator and writes\n"
    "LOG's name with .replay-ESTIMATOR.txt (same format, replayed ROLL PITCH YAW) and\n"
    ".replay-ESTIMATOR.diff.txt (time and replayed minus logged ROLL PITCH YAW, radians).\n"
    "  --estimator   described (default) or aided\n"
    "  --kp, --ki    proportional and integral gain on the half error (default 2 and 0)\n"
    "  the rest      the aided estimator's tuning (defaults as it flies)\n";

struct Line {
    std::vector<std::string> fields;
    AttitudeReplay::Line values;
};

bool number(const std::string& text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool parseLine(const std::string& text, Line& out) {
    out.fields.clear();
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, '\t')) {
        out.fields.push_back(field);
    }
    if (!text.empty() && text.back() == '\t') {
        return false;
    }
    if (out.fields.size() != AttitudeReplay::kColumns) {
        return false;
    }
    for (size_t i = 0; i < AttitudeReplay::kColumns; ++i) {
        if (!number(out.fields[i], out.values[i])) {
            return false;
        }
    }
    return true;
}

std::string withoutTxt(const std::string& path) {
    const std::string suffix = ".txt";
    if (path.size() > suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return path.substr(0, path.size() - suffix.size());
    }
    return path;
}

double wrap(double a) {
    return std::remainder(a, 2.0 * kPi);
}

}  // namespace

int main(int argc, char** argv) {
    AidedTuning tuning;
    tuning.aid = false;
    std::string estimator = "described";
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg.rfind("--", 0) != 0) {
            if (!logPath.empty()) {
                std::cerr << "halvane-replay: one log at a time, not also '" << arg << "'\n"
                          << kUsage;
                return 2;
            }
            logPath = arg;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "halvane-replay: " << arg << " needs a value\n" << kUsage;
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--estimator") {
            if (value != "described" && value != "aided") {
                std::cerr << "halvane-replay: --estimator is described or aided, not '" << value
                          << "'\n";
                return 2;
            }
            estimator = value;
            tuning.aid = value == "aided";
            continue;
        }
        double v = 0.0;
        if (!number(value, v) || v < 0.0) {
            std::cerr << "halvane-replay: " << arg << " needs a number of 0 or more, not '" << value
                      << "'\n";
            return 2;
        }
        if (arg == "--kp") {
            tuning.proportionalGain = static_cast<float>(v);
        } else if (arg == "--ki") {
            tuning.integralGain = static_cast<float>(v);
        } else if (arg == "--speed-gain") {
            tuning.speedGain = static_cast<float>(v);
        } else if (arg == "--bias-gain") {
            tuning.biasGain = static_cast<float>(v);
        } else if (arg == "--full-weight-g") {
            tuning.fullWeightG = static_cast<float>(v);
        } else if (arg == "--zero-weight-g") {
            tuning.zeroWeightG = static_cast<float>(v);
        } else if (arg == "--bias-share") {
            tuning.biasShare = static_cast<float>(v);
        } else if (arg == "--calm-rate") {
            tuning.calmRate = static_cast<float>(v);
        } else if (arg == "--roll-share") {
            tuning.rollShare = static_cast<float>(v);
        } else if (arg == "--path-lag") {
            tuning.pathLagS = static_cast<float>(v);
        } else if (arg == "--fix-window") {
            tuning.fixWindowS = v;
        } else {
            std::cerr << "halvane-replay: unknown option '" << arg << "'\n" << kUsage;
            return 2;
        }
    }
    if (logPath.empty()) {
        std::cerr << "halvane-replay: no log given\n" << kUsage;
        return 2;
    }
    if (tuning.zeroWeightG <= tuning.fullWeightG) {
        std::cerr << "halvane-replay: --zero-weight-g must lie above --full-weight-g\n";
        return 2;
    }
    if (tuning.fixWindowS <= 0.0) {
        std::cerr << "halvane-replay: --fix-window must be above 0\n";
        return 2;
    }

    std::ifstream in(logPath);
    if (!in) {
        std::cerr << "halvane-replay: " << logPath << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::string header;
    std::vector<Line> lines;
    std::string text;
    long number = 0;
    long skipped = 0;
    while (std::getline(in, text)) {
        ++number;
        Line line;
        if (parseLine(text, line)) {
            lines.push_back(std::move(line));
        } else if (number == 1) {
            header = text;
        } else {
            ++skipped;
            std::cerr << "halvane-replay: " << logPath << ":" << number
                      << ": not a line of 33 values, left out\n";
        }
    }
    if (in.bad()) {
        std::cerr << "halvane-replay: " << logPath << ": read error\n";
        return 1;
    }
    if (lines.empty()) {
        std::cerr << "halvane-replay: " << logPath << ": no line of values\n";
        return 1;
    }

    std::vector<AttitudeReplay::Line> values;
    values.reserve(lines.size());
    for (const Line& l : lines) {
        values.push_back(l.values);
    }
    const std::vector<AttitudeReplay::Angles> angles = AttitudeReplay::run(values, tuning);

    const std::string base = withoutTxt(logPath) + ".replay-" + estimator;
    const std::string replayPath = base + ".txt";
    const std::string diffPath = base + ".diff.txt";
    std::ofstream replayOut(replayPath, std::ios::trunc);
    std::ofstream diffOut(diffPath, std::ios::trunc);
    if (!replayOut || !diffOut) {
        std::cerr << "halvane-replay: cannot write " << (replayOut ? diffPath : replayPath) << "\n";
        return 1;
    }
    if (!header.empty()) {
        replayOut << header << '\n';
    }
    diffOut << "time\tdROLL\tdPITCH\tdYAW\n";
    double worst[3] = {0.0, 0.0, 0.0};
    double squares[3] = {0.0, 0.0, 0.0};
    char buffer[64];
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const float replayed[3] = {angles[i].roll, angles[i].pitch, angles[i].yaw};
        for (size_t c = 0; c < AttitudeReplay::kColumns; ++c) {
            if (c != 0) {
                replayOut << '\t';
            }
            if (c >= AttitudeReplay::kRoll && c < AttitudeReplay::kRoll + 3) {
                std::snprintf(buffer, sizeof buffer, "%.6f",
                              static_cast<double>(replayed[c - AttitudeReplay::kRoll]));
                replayOut << buffer;
            } else {
                replayOut << l.fields[c];
            }
        }
        replayOut << '\n';
        diffOut << l.fields[AttitudeReplay::kTime];
        for (int a = 0; a < 3; ++a) {
            double d = static_cast<double>(replayed[a]) - l.values[AttitudeReplay::kRoll + a];
            if (a != 1) {
                d = wrap(d);
            }
            worst[a] = std::max(worst[a], std::fabs(d));
            squares[a] += d * d;
            std::snprintf(buffer, sizeof buffer, "\t%.6f", d);
            diffOut << buffer;
        }
        diffOut << '\n';
    }
    replayOut.flush();
    diffOut.flush();
    if (!replayOut || !diffOut) {
        std::cerr << "halvane-replay: writing " << (replayOut ? diffPath : replayPath)
                  << " failed\n";
        return 1;
    }
    const double n = static_cast<double>(lines.size());
    std::printf("%zu lines replayed through the %s estimator (%ld left out)\n", lines.size(),
                estimator.c_str(), skipped);
    std::printf(
        "replayed minus logged, radians: roll rms %.3e max %.3e, pitch rms %.3e max "
        "%.3e, yaw rms %.3e max %.3e\n",
        std::sqrt(squares[0] / n), worst[0], std::sqrt(squares[1] / n), worst[1],
        std::sqrt(squares[2] / n), worst[2]);
    std::printf("%s\n%s\n", replayPath.c_str(), diffPath.c_str());
    return 0;
}
