// halvane-replay: feeds an attitude log's recorded readings and time column back through the
// estimator the program flies with (described or aided, with its gains or others) and writes
// a log of the same format beside it, with the replayed ROLL, PITCH and YAW, plus the
// difference of each to the logged attitude.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "flight/estimator/AttitudeReplay.h"
#include "flight/logging/RunFileLayout.h"
#include "flight/logging/RunFolder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

const std::string kUsage =
    std::string(
        "Usage: halvane-replay [--estimator described|aided] [--kp GAIN] [--ki GAIN]\n"
        "                      [--speed-gain PER_S] [--bias-gain PER_S2] [--full-weight-g G]\n"
        "                      [--zero-weight-g G] [--calm-rate RAD_S] [--bias-share SHARE]\n"
        "                      [--roll-share SHARE] [--path-lag S] [--fix-window S]\n"
        "                      [--aided-kp GAIN] [--drift-gain PER_S] [--receiver-latency S]\n"
        "                      [--force]\n"
        "                      LOG\n"
        "Replays the attitude log LOG (") +
    kOutputFolderName + "/" + kAttitudeLogFile.prefix + "N" + kAttitudeLogFile.suffix +
    ") through the estimator and writes\n"
    "LOG's name with .replay-ESTIMATOR.txt (same format, replayed ROLL PITCH YAW) and\n"
    ".replay-ESTIMATOR.diff.txt (time and replayed minus logged ROLL PITCH YAW, radians).\n"
    "  --estimator   described (default) or aided\n"
    "  --kp, --ki    proportional and integral gain on the half error (default 2 and 0)\n"
    "  --force       replace the two files of an earlier replay (never replaced without it)\n"
    "  the rest      the aided estimator's tuning (defaults as it flies)\n"
    "Exit status: 0 replayed, 1 the log had no usable line, the replay gave no finite attitude\n"
    "or a file could not be written, 2 a bad command line.\n";

// The time column counts seconds since the attitude loop began: a line outside this holds no
// time of a run (the longest a Pi flies on one start is far less), and its step would carry
// the estimator off into numbers that are no attitude.
constexpr double kLatestLineTimeS = 1.0e7;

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
    const std::string suffix = kAttitudeLogFile.suffix;
    if (path.size() > suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return path.substr(0, path.size() - suffix.size());
    }
    return path;
}

double wrap(double a) {
    return std::remainder(a, 2.0 * kPi);
}

struct Options {
    AidedTuning tuning;
    std::string estimator = "described";
    std::string logPath;
    bool force = false;
};

// The options that set one of the estimator's numbers, each of 0 or more.
struct NumberOption {
    const char* name;
    void (*set)(AidedTuning& tuning, double value);
};
const NumberOption kNumberOptions[] = {
    {"--kp", [](AidedTuning& t, double v) { t.proportionalGain = static_cast<float>(v); }},
    {"--ki", [](AidedTuning& t, double v) { t.integralGain = static_cast<float>(v); }},
    {"--speed-gain", [](AidedTuning& t, double v) { t.speedGain = static_cast<float>(v); }},
    {"--bias-gain", [](AidedTuning& t, double v) { t.biasGain = static_cast<float>(v); }},
    {"--full-weight-g", [](AidedTuning& t, double v) { t.fullWeightG = static_cast<float>(v); }},
    {"--zero-weight-g", [](AidedTuning& t, double v) { t.zeroWeightG = static_cast<float>(v); }},
    {"--bias-share", [](AidedTuning& t, double v) { t.biasShare = static_cast<float>(v); }},
    {"--calm-rate", [](AidedTuning& t, double v) { t.calmRate = static_cast<float>(v); }},
    {"--roll-share", [](AidedTuning& t, double v) { t.rollShare = static_cast<float>(v); }},
    {"--path-lag", [](AidedTuning& t, double v) { t.pathLagS = static_cast<float>(v); }},
    {"--fix-window", [](AidedTuning& t, double v) { t.fixWindowS = v; }},
    {"--aided-kp",
     [](AidedTuning& t, double v) { t.aidedProportionalGain = static_cast<float>(v); }},
    {"--drift-gain", [](AidedTuning& t, double v) { t.driftGain = static_cast<float>(v); }},
    {"--receiver-latency", [](AidedTuning& t, double v) { t.receiverLatencyS = v; }},
};

// Sets one option that takes a value; returns 0, or the exit status of a refusal.
int setOption(const std::string& arg, const std::string& value, Options& o) {
    if (arg == "--estimator") {
        if (value != "described" && value != "aided") {
            std::cerr << "halvane-replay: --estimator is described or aided, not '" << value
                      << "'\n";
            return 2;
        }
        o.estimator = value;
        o.tuning.aid = value == "aided";
        return 0;
    }
    double v = 0.0;
    if (!number(value, v) || v < 0.0) {
        std::cerr << "halvane-replay: " << arg << " needs a number of 0 or more, not '" << value
                  << "'\n";
        return 2;
    }
    for (const NumberOption& option : kNumberOptions) {
        if (arg == option.name) {
            option.set(o.tuning, v);
            return 0;
        }
    }
    std::cerr << "halvane-replay: unknown option '" << arg << "'\n" << kUsage;
    return 2;
}

// Returns -1 when the options make a replay, else the exit status to end with (0 for help).
int parseOptions(int argc, char** argv, Options& o) {
    o.tuning.aid = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--force") {
            o.force = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            if (!o.logPath.empty()) {
                std::cerr << "halvane-replay: one log at a time, not also '" << arg << "'\n"
                          << kUsage;
                return 2;
            }
            o.logPath = arg;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "halvane-replay: " << arg << " needs a value\n" << kUsage;
            return 2;
        }
        if (const int refused = setOption(arg, argv[++i], o); refused != 0) {
            return refused;
        }
    }
    if (o.logPath.empty()) {
        std::cerr << "halvane-replay: no log given\n" << kUsage;
        return 2;
    }
    if (o.tuning.zeroWeightG <= o.tuning.fullWeightG) {
        std::cerr << "halvane-replay: --zero-weight-g must lie above --full-weight-g\n";
        return 2;
    }
    if (o.tuning.fixWindowS <= 0.0) {
        std::cerr << "halvane-replay: --fix-window must be above 0\n";
        return 2;
    }
    return -1;
}

struct Log {
    std::string header;
    std::vector<Line> lines;
    long skipped = 0;
};

// Returns 0, or the exit status of a log that cannot be replayed; says why.
// Far beyond any flight's log; the rest of a bigger file is not read.
constexpr size_t kLogReadLimit = size_t{1} << 30;

int readLog(const std::string& path, Log& log) {
    // Never through a link in the log's folder, never waiting on a FIFO planted there.
    std::string whole;
    const ProjectFileRead read = readProjectFile(path, kLogReadLimit, whole);
    if (read != ProjectFileRead::Read && read != ProjectFileRead::TooLarge) {
        const int error = read == ProjectFileRead::Missing      ? ENOENT
                          : read == ProjectFileRead::Link       ? ELOOP
                          : read == ProjectFileRead::NotRegular ? ENXIO
                                                                : errno;
        std::cerr << "halvane-replay: " << path << ": " << refusalReason(error) << "\n";
        return 1;
    }
    std::istringstream in(whole);
    std::string text;
    long number = 0;
    while (std::getline(in, text)) {
        ++number;
        Line line;
        const bool parsed = parseLine(text, line);
        const double time = parsed ? line.values[AttitudeReplay::kTime] : 0.0;
        if (parsed && (time < 0.0 || time > kLatestLineTimeS)) {
            ++log.skipped;
            std::cerr << "halvane-replay: " << path << ":" << number << ": time "
                      << line.fields[AttitudeReplay::kTime] << " s lies outside 0 to "
                      << kLatestLineTimeS << " s, left out\n";
        } else if (parsed) {
            log.lines.push_back(std::move(line));
        } else if (number == 1) {
            log.header = text;
        } else {
            ++log.skipped;
            std::cerr << "halvane-replay: " << path << ":" << number
                      << ": not a line of 33 values, left out\n";
        }
    }
    if (in.bad()) {
        std::cerr << "halvane-replay: " << path << ": read error\n";
        return 1;
    }
    if (log.lines.empty()) {
        std::cerr << "halvane-replay: " << path << ": no line of values\n";
        return 1;
    }
    return 0;
}

// The first line whose replayed attitude is not finite, or the number of lines when every one
// is: the sums below would otherwise turn into nan and pass for figures.
size_t firstUnfinished(const std::vector<AttitudeReplay::Angles>& angles) {
    for (size_t i = 0; i < angles.size(); ++i) {
        if (!std::isfinite(angles[i].roll) || !std::isfinite(angles[i].pitch) ||
            !std::isfinite(angles[i].yaw)) {
            return i;
        }
    }
    return angles.size();
}

// Writes `text` to `path` whole or not at all, never through a link (RunFolder: a new file
// beside it, then put in its place); an earlier file is replaced only with `force`, and
// anything there that is not a regular file never. False, said on standard error, when it
// could not.
bool writeWhole(const std::string& path, const std::string& text, bool force) {
    std::string name;
    const std::shared_ptr<RunFolder> folder = RunFolder::ofFile(path, name);
    struct stat status {};
    if (folder != nullptr && folder->entry(name, status) && !S_ISREG(status.st_mode)) {
        std::cerr << "halvane-replay: " << path
                  << ": not a regular file (a link or something else); not replaced\n";
        return false;
    }
    if (folder != nullptr && (force ? folder->replace(name, text) : folder->create(name, text))) {
        return true;
    }
    const int error = errno;
    if (error == EEXIST && folder != nullptr && folder->entry(name, status)) {
        std::cerr << "halvane-replay: " << path
                  << ": exists; not written over (--force replaces it)\n";
    } else {
        // A folder planted at the temporary name is what stopped it, when one is there.
        const bool temporary = folder != nullptr && folder->entry(name + kNewFileSuffix, status);
        std::cerr << "halvane-replay: cannot write " << path << (temporary ? kNewFileSuffix : "")
                  << ": " << refusalReason(error) << "\n";
    }
    return false;
}

// Replayed minus logged ROLL, PITCH and YAW over the lines written so far.
struct Differences {
    double worst[3] = {0.0, 0.0, 0.0};
    double squares[3] = {0.0, 0.0, 0.0};
};

// The logged line with the replayed angles in place of the logged ones.
void writeReplayed(std::ostream& out, const Line& l, const float replayed[3]) {
    char buffer[64];
    for (size_t c = 0; c < AttitudeReplay::kColumns; ++c) {
        if (c != 0) {
            out << '\t';
        }
        if (c >= AttitudeReplay::kRoll && c < AttitudeReplay::kRoll + 3) {
            std::snprintf(buffer, sizeof buffer, "%.6f",
                          static_cast<double>(replayed[c - AttitudeReplay::kRoll]));
            out << buffer;
        } else {
            out << l.fields[c];
        }
    }
    out << '\n';
}

// The line's time and the replayed minus the logged angles, roll and yaw across their wrap.
void writeDifference(std::ostream& out, const Line& l, const float replayed[3],
                     Differences& differences) {
    char buffer[64];
    out << l.fields[AttitudeReplay::kTime];
    for (int a = 0; a < 3; ++a) {
        double d = static_cast<double>(replayed[a]) - l.values[AttitudeReplay::kRoll + a];
        if (a != 1) {
            d = wrap(d);
        }
        differences.worst[a] = std::max(differences.worst[a], std::fabs(d));
        differences.squares[a] += d * d;
        std::snprintf(buffer, sizeof buffer, "\t%.6f", d);
        out << buffer;
    }
    out << '\n';
}

// Writes both files beside the log, each whole or not at all and never through a link
// (RunFolder::replace); returns 0, or 1 when one of them cannot be written.
int writeReplay(const Log& log, const std::vector<AttitudeReplay::Angles>& angles,
                const std::string& replayPath, const std::string& diffPath, bool force,
                Differences& differences) {
    if (!force) {
        // Neither file of an earlier replay is touched, not even the one that is missing.
        for (const std::string& path : {replayPath, diffPath}) {
            std::string name;
            const std::shared_ptr<RunFolder> folder = RunFolder::ofFile(path, name);
            struct stat status {};
            if (folder != nullptr && folder->entry(name, status)) {
                std::cerr << "halvane-replay: " << path
                          << ": exists; not written over (--force replaces it)\n";
                return 1;
            }
        }
    }
    std::ostringstream replayOut;
    std::ostringstream diffOut;
    if (!log.header.empty()) {
        replayOut << log.header << '\n';
    }
    diffOut << "time\tdROLL\tdPITCH\tdYAW\n";
    for (size_t i = 0; i < log.lines.size(); ++i) {
        const float replayed[3] = {angles[i].roll, angles[i].pitch, angles[i].yaw};
        writeReplayed(replayOut, log.lines[i], replayed);
        writeDifference(diffOut, log.lines[i], replayed, differences);
    }
    if (!writeWhole(replayPath, replayOut.str(), force)) {
        return 1;
    }
    if (!writeWhole(diffPath, diffOut.str(), force)) {
        std::string name;
        if (const std::shared_ptr<RunFolder> folder = RunFolder::ofFile(replayPath, name)) {
            folder->remove(name);  // half a replay is none
        }
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parseOptions(argc, argv, options); status >= 0) {
        return status;
    }
    Log log;
    if (const int status = readLog(options.logPath, log); status != 0) {
        return status;
    }
    std::vector<AttitudeReplay::Line> values;
    values.reserve(log.lines.size());
    for (const Line& l : log.lines) {
        values.push_back(l.values);
    }
    const std::vector<AttitudeReplay::Angles> angles = AttitudeReplay::run(values, options.tuning);

    const std::string base = withoutTxt(options.logPath) + kReplayMark + options.estimator;
    const std::string replayPath = base + kReplayLogSuffix;
    const std::string diffPath = base + kReplayDiffSuffix;
    if (const size_t bad = firstUnfinished(angles); bad < angles.size()) {
        std::cerr << "halvane-replay: " << options.logPath << ": the replay gives no finite "
                  << "attitude from the line of time "
                  << log.lines[bad].fields[AttitudeReplay::kTime] << " s on; nothing written\n";
        return 1;
    }
    Differences d;
    if (const int status = writeReplay(log, angles, replayPath, diffPath, options.force, d);
        status != 0) {
        return status;
    }
    const double n = static_cast<double>(log.lines.size());
    std::printf("%zu lines replayed through the %s estimator (%ld left out)\n", log.lines.size(),
                options.estimator.c_str(), log.skipped);
    std::printf(
        "replayed minus logged, radians: roll rms %.3e max %.3e, pitch rms %.3e max "
        "%.3e, yaw rms %.3e max %.3e\n",
        std::sqrt(d.squares[0] / n), d.worst[0], std::sqrt(d.squares[1] / n), d.worst[1],
        std::sqrt(d.squares[2] / n), d.worst[2]);
    std::printf("%s\n%s\n", replayPath.c_str(), diffPath.c_str());
    return 0;
}
