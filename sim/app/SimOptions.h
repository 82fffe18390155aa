// halvane-sim's command line.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct SimOptions {
    // halvane-sim's exit statuses.
    static constexpr int kExitAsIntended = 0;  // the run went as the scenario intends
    // The run could not take place, or what it left is not whole: a log lost lines the
    // scenario did not plan to lose, or the summary or run record could not be written.
    static constexpr int kExitNoRun = 1;
    static constexpr int kExitBadInput = 2;    // a bad command line or scenario: nothing flown
    static constexpr int kExitEndedEarly = 3;  // the program ended before the run's end
    // The scenario expects the program to end with a status, and it ran on or ended otherwise.
    static constexpr int kExitNotAsExpected = 4;

    int board = 2;
    std::string scenarioPath;
    double durationS = 0.0;  // 0: the scenario's own, else 60 s
    std::string runDir;
    uint32_t seed = 1;
    double progressEveryS = 5.0;
    // The control thread's real-time request goes to the kernel instead of being recorded.
    bool realtime = false;
    // Where to write the monotonic start time (µs) of every control pass's pause; none if empty.
    std::string controlTimesPath;
    // Where to write every thread's calls through the seam at the end; none if empty.
    std::string seamCallsPath;
    // The program's telemetry target, off or udp:HOST:PORT; empty leaves it to the run
    // folder's settings, else kDefaultTelemetry.
    std::string telemetry;
    static constexpr const char* kDefaultTelemetry = "udp:127.0.0.1:14550";
    // "aided" or "described"; empty leaves the estimator to the run folder's settings.
    std::string estimator;
    // The program's MAVLink system id; empty leaves it to the run folder's settings, else one
    // of the run folder's own (systemIdOfFolder), so that runs side by side are told apart.
    std::string systemId;
    // 2 to 254 from the folder's absolute path, the same for every run in it; 1 stays the
    // real aircraft's default and 255 the ground stations'.
    static int systemIdOfFolder(const std::string& runDir);

    static std::string usage();
    // False with a message on a bad command line; help is set for --help (and true returned).
    static bool parse(int argc, const char* const* argv, SimOptions& out, bool& help,
                      std::string& error);
};

}  // namespace sim
