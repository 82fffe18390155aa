/*
 * Turns the simulator's command line into a filled set of options, supplies the help text, and
 * derives a number from a run folder's path. Parsing is one pass over the arguments into a local
 * copy, followed by a check that the two required paths were given. The caller's object is
 * assigned at the very end, so a refused command line leaves it as it was and comes back as a
 * message. The functions share no state and open none of the files named in the options.
 */
#include "sim/app/SimOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "sim/airframe/Excerpt.h"

namespace sim {

// The option names, accepted words, ranges and defaults are written out by hand here, and parse()
// takes nothing from this text, so a change to either needs the same change in the other.
std::string SimOptions::usage() {
    return "Usage: halvane-sim --board 1|2 --scenario FILE --duration SECONDS --run-dir DIR "
           "--seed N\n"
           "Runs the Halvane program in real time on the virtual board of the given generation\n"
           "against a simulated aircraft flying the scenario, then prints a summary.\n"
           "\n"
           "  --board 1|2          board generation (default 2)\n"
           "  --scenario FILE      scenario file (see sim/scenarios/)\n"
           "  --duration SECONDS   length of the run (default: the scenario's, else 60)\n"
           "  --run-dir DIR        the program's project directory: counter.txt and output/\n"
           "                       with the logs, the truth log and the summary\n"
           "  --seed N             seed of the sensors' bias and noise (default 1)\n"
           "  --progress SECONDS   time between progress lines (default 5, 0 for none)\n"
           "  --realtime           grant real-time scheduling for real: the control\n"
           "                       thread's, and the attitude loop's when halvane.conf in\n"
           "                       the run folder sets attitude_realtime_priority\n"
           "                       (needs root or CAP_SYS_NICE)\n"
           "  --control-times FILE write when each control pass's pause began and ended,\n"
           "                       two monotonic microsecond counts a line\n"
           "  --seam-calls FILE    write each thread's calls through the platform seam at\n"
           "                       the end: a line a thread, its calls a second, the count\n"
           "                       of each kind, its thread id\n"
           "  --telemetry TARGET   the program's MAVLink telemetry: udp:HOST:PORT, or off\n"
           "                       (default: the run folder's halvane.conf, else\n"
           "                       udp:127.0.0.1:14550, a ground station here)\n"
           "  --estimator aided|described\n"
           "                       the attitude estimator the program flies with (default: the\n"
           "                       run folder's halvane.conf, else described); the summary\n"
           "                       runs the other one in its shadow\n"
           "  --system-id N        the program's MAVLink system id, 1 to 254 (default: the run\n"
           "                       folder's halvane.conf, else a number of the folder's own,\n"
           "                       2 to 254, so that runs side by side are told apart)\n"
           "  --help               this text\n"
           "\n"
           "The program reads every key of the run folder's halvane.conf; the options above\n"
           "override single keys. The virtual board carries a battery on ADC channel 2 behind\n"
           "an 11:1 divider, and the program flies with its battery monitor on for it\n"
           "(battery_adc_channel = 2, battery_volts_per_unit = 0.011) unless halvane.conf\n"
           "says otherwise.\n"
           "\n"
           "Exit status: 0 the run went as the scenario intends (the program ran until the\n"
           "end, or ended as an \"expect exit=N\" line says), 1 the run could not take place,\n"
           "2 a bad command line or scenario, 3 the program ended before the run's end,\n"
           "4 the scenario expects the program to end with a status and it ran on or ended\n"
           "with another, 128 + N when signal N stopped it (130 SIGINT, 143 SIGTERM).\n";
}

namespace {

// Runs of up to a week.
constexpr double kLongestDurationS = 7.0 * 24.0 * 3600.0;

// Accepts the text only if strtod consumes all of it: "5s" stops at the 's' and fails. Empty text
// needs its own test, because there the end pointer also sits on the terminator. errno is cleared
// first since strtod sets it on a range error but never resets it, and isfinite refuses "inf" and
// "nan", which strtod reads without error. The value is written even when the result is false.
bool toDouble(const std::string& text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && errno == 0 && *end == '\0' && std::isfinite(value);
}

}  // namespace

// Returns true both for a complete command line and for a help request, so the caller has to look
// at help before using out, which a help request leaves unassigned. When an option is repeated,
// the last one wins.
bool SimOptions::parse(int argc, const char* const* argv, SimOptions& out, bool& help,
                       std::string& error) {
    SimOptions o;
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Answered at once, so help works without the required options, but a mistake earlier on
        // the line is reported first.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        // The one option without a value besides help, so it must be handled before the code below
        // takes the next argument.
        if (arg == "--realtime") {
            o.realtime = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument " + quotedWord(arg);
            return false;
        }
        if (i + 1 >= argc) {
            error = excerpt(arg, arg.size()) + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like: in "--scenario --seed", the path
        // becomes "--seed".
        const std::string value = argv[++i];
        double number = 0.0;
        if (arg == "--board") {
            // Compared as text, so "02" or "2.0" is refused.
            if (value != "1" && value != "2") {
                error = "--board is 1 or 2, not " + quotedWord(value);
                return false;
            }
            o.board = value == "1" ? 1 : 2;
        } else if (arg == "--scenario") {
            o.scenarioPath = value;
        } else if (arg == "--control-times") {
            o.controlTimesPath = value;
        } else if (arg == "--seam-calls") {
            o.seamCallsPath = value;
        } else if (arg == "--telemetry") {
            // Kept as text, with no check of its form here; the same goes for the system id below.
            o.telemetry = value;
        } else if (arg == "--estimator") {
            if (value != "aided" && value != "described") {
                error = "--estimator is aided or described, not '" + value + "'";
                return false;
            }
            o.estimator = value;
        } else if (arg == "--system-id") {
            o.systemId = value;
        } else if (arg == "--run-dir") {
            o.runDir = value;
        } else if (arg == "--duration") {
            if (!toDouble(value, number) || number <= 0.0 || number > kLongestDurationS) {
                error = "--duration needs a number of seconds above 0 and at most 604800, not " +
                        quotedWord(value);
                return false;
            }
            o.durationS = number;
        } else if (arg == "--seed") {
            // The range is tested before the cast below, as converting an out-of-range double to
            // uint32_t is undefined. A double holds every 32-bit whole number exactly, so no seed
            // is rounded: "1e3" gives 1000, while "1.5" fails the floor test.
            if (!toDouble(value, number) || number < 0.0 || number > 4294967295.0 ||
                number != std::floor(number)) {
                error =
                    "--seed needs a whole number from 0 to 4294967295, not " + quotedWord(value);
                return false;
            }
            o.seed = static_cast<uint32_t>(number);
        } else if (arg == "--progress") {
            // Zero passes, unlike for the duration, because it turns progress lines off.
            if (!toDouble(value, number) || number < 0.0) {
                error = "--progress needs a number of seconds, not " + quotedWord(value);
                return false;
            }
            o.progressEveryS = number;
        } else {
            error = "unknown option " + quotedWord(arg);
            return false;
        }
    }
    // Checked after the loop so that options may come in any order; an empty value counts as not
    // given.
    if (o.scenarioPath.empty()) {
        error = "--scenario is required";
        return false;
    }
    if (o.runDir.empty()) {
        error = "--run-dir is required";
        return false;
    }
    out = o;
    return true;
}

int SimOptions::systemIdOfFolder(const std::string& runDir) {
    // The overloads taking ec return an empty path on failure instead of throwing. Resolving the
    // path first gives "runs/a" and "runs/./a" the same id, and weakly_canonical also accepts a
    // folder that does not exist yet.
    std::error_code ec;
    const std::string path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(runDir, ec), ec).string();
    uint32_t hash = 2166136261u;  // FNV-1a: stable across builds and machines
    for (const char c : path) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and
        // the id would differ between platforms. The product wraps modulo 2^32.
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    // The remainder runs from 0 to 252, so the id runs from 2 to 254. With 253 possible ids, two
    // folders can still share one.
    return 2 + static_cast<int>(hash % 253);
}

}  // namespace sim
