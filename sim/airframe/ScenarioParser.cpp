/*
 * Turns scenario text into a Scenario, one statement per line. parseFile reads a bounded regular
 * file and hands its text to parseText, which splits each line into words and passes them to the
 * handler named by the first word. Handlers add to a Scenario local to parseText and report a bad
 * line by throwing LineError, which parseText turns into an error text and a false return.
 * Statements may stand in any time order, because the event lists are sorted once the last line is
 * read. The caller's Scenario is replaced only after everything has succeeded.
 */
#include "sim/airframe/ScenarioParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "sim/airframe/Excerpt.h"

namespace sim {

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// Pulse widths outside this band are typing errors, not sticks.
constexpr int kLowestPulseUs = 500;
constexpr int kHighestPulseUs = 2500;
// What a small aircraft can start from: below the Dead Sea's shore to above its ceiling, and
// up to twice a fast model's cruise. Beyond these the airframe model leaves the numbers it can
// represent (a start at 1e308 m goes to NaN within a step).
constexpr double kLowestHeightM = -500.0;
constexpr double kHighestHeightM = 9000.0;
constexpr double kFastestAirspeedMs = 80.0;
constexpr double kWidestHeadingDeg = 360.0;
// Times, durations and ramps up to a week.
constexpr double kLongestTimeS = 7.0 * 24.0 * 3600.0;
// Weather a small aircraft may meet, and somewhat beyond: a gale, and gusts of a storm.
constexpr double kStrongestWindMs = 40.0;
constexpr double kStrongestGustsMs = 15.0;
constexpr double kWidestDirectionDeg = 360.0;
// A receiver that scatters more than this has lost its fix in all but name.
constexpr double kWorstReceiverNoiseM = 100.0;
// A number in a message is cut to this many bytes.
constexpr size_t kExcerptBytes = 40;

// Carries the complaint alone: the handlers do not know where they are in the file, so parseText
// adds the source name and line number when it catches this. It is not a std::exception, and that
// catch takes nothing else, so an exception of another type would leave the parser.
struct LineError {
    std::string message;
};

// Six significant digits are enough for the limits above, the week of 604800 s included. The
// longest output of %g, such as -1.79769e+308, takes 13 characters and fits the buffer.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The value if it lies within [lowest, highest]; the message names the key and the range.
double within(double value, double lowest, double highest, const std::string& what,
              const char* unit) {
    // Both ends are allowed. A NaN would pass, since both comparisons are false for it, so values
    // must come through toNumber, which refuses anything not finite.
    if (value < lowest || value > highest) {
        throw LineError{what + " " + numberText(value) + " lies outside " + numberText(lowest) +
                        ".." + numberText(highest) + " " + unit};
    }
    return value;
}

// Accepts the text only if the whole of it is one finite number; the content of value is
// meaningful only when the result is true.
bool toNumber(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // Each test catches something different: errno a number too large such as 1e999, the end
    // pointer trailing text as in 12abc, and isfinite the words inf and nan, which strtod reads
    // without complaint.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

double number(const std::string& text, const std::string& what) {
    double value = 0.0;
    if (!toNumber(text, value)) {
        throw LineError{what + " " + quotedWord(text) + " is not a number"};
    }
    return value;
}

double timeOf(const std::string& text) {
    const double t = number(text, "time");
    // Tested ahead of the range so that the message can quote the text as it was typed; the call
    // below then has only the upper limit left to catch.
    if (t < 0.0) {
        throw LineError{"time " + excerpt(text, kExcerptBytes) + " is negative"};
    }
    return within(t, 0.0, kLongestTimeS, "time", "s");
}

int integer(const std::string& text, const std::string& what) {
    const double value = number(text, what);
    // The number is read as a double first, so 1.5e3 is accepted as 1500 while 1500.5 is refused.
    // The bound of 1e9 keeps the cast defined, as a 32-bit int reaches about 2.1e9.
    if (value != std::floor(value) || std::fabs(value) > 1e9) {
        throw LineError{what + " " + quotedWord(text) + " is not a whole number"};
    }
    return static_cast<int>(value);
}

// key=value pairs; every key must be one the statement knows, and appear once.
std::map<std::string, std::string> pairs(const std::vector<std::string>& words, size_t first,
                                         const std::vector<std::string>& known) {
    std::map<std::string, std::string> result;
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        // The first equals sign divides the word, so a=b=c would be key a with value b=c. An empty
        // key or an empty value is refused, which means every value in the result has at least one
        // character.
        const size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) {
            throw LineError{"expected key=value, found " + quotedWord(word)};
        }
        const std::string key = word.substr(0, eq);
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            std::string list;
            for (const std::string& k : known) {
                list += (list.empty() ? "" : ", ") + k;
            }
            throw LineError{"unknown key " + quotedWord(key) + " (known: " + list + ")"};
        }
        // emplace leaves an existing entry alone and returns false in second, which is how a
        // repeated key shows.
        if (!result.emplace(key, word.substr(eq + 1)).second) {
            throw LineError{"key " + quotedWord(key) + " given twice"};
        }
    }
    return result;
}

// Checks a minimum only, for statements with optional words. It must come before the handler
// indexes words; statements of fixed length compare the size themselves.
void need(const std::vector<std::string>& words, size_t count, const std::string& usage) {
    if (words.size() < count) {
        throw LineError{"too few words; usage: " + usage};
    }
}

// Fills a fresh Start, so a key that is left out keeps its default, and stores it once every check
// has passed. The ground and airborne forms share the position and heading keys but read height
// differently.
void start(const std::vector<std::string>& words, Scenario& s) {
    need(words, 2, "start ground|airborne key=value...");
    Airframe::Start st;
    const auto values = pairs(words, 2, {"height", "ground", "speed", "heading", "lat", "lon"});
    // The fallback is used only for a missing key. One that is present but malformed throws from
    // number, under its own name.
    auto get = [&](const char* key, double fallback) {
        const auto it = values.find(key);
        return it == values.end() ? fallback : number(it->second, key);
    };
    st.latitudeDeg = get("lat", st.latitudeDeg);
    st.longitudeDeg = get("lon", st.longitudeDeg);
    st.headingDeg =
        within(get("heading", 0.0), -kWidestHeadingDeg, kWidestHeadingDeg, "heading", "degrees");
    if (std::fabs(st.latitudeDeg) > 89.0 || std::fabs(st.longitudeDeg) > 180.0) {
        throw LineError{"lat must lie within -89..89 and lon within -180..180"};
    }
    if (words[1] == "ground") {
        // These keys are known to pairs because the airborne form takes them, so here they have to
        // be refused by hand or they would be ignored silently.
        if (values.count("speed") || values.count("ground")) {
            throw LineError{"a start on the ground takes height, heading, lat and lon"};
        }
        st.airborne = false;
        st.groundHeightMslM =
            within(get("height", 100.0), kLowestHeightM, kHighestHeightM, "height", "m");
        // On the ground the aircraft's height is the field's height, so the single height key sets
        // both.
        st.heightMslM = st.groundHeightMslM;
    } else if (words[1] == "airborne") {
        if (!values.count("speed") || !values.count("height")) {
            throw LineError{"an airborne start needs speed= and height="};
        }
        st.airborne = true;
        st.airspeedMs = get("speed", 0.0);
        st.heightMslM = within(get("height", 0.0), kLowestHeightM, kHighestHeightM, "height", "m");
        // Without ground= the terrain lies 100 m below the start: height=300 gives 200. The
        // derived value is range-checked too, so height=-450 would put the ground at -550 and is
        // refused unless ground= is given.
        st.groundHeightMslM = within(get("ground", st.heightMslM - 100.0), kLowestHeightM,
                                     kHighestHeightM, "ground", "m");
        // Zero needs a test of its own, because the range check that follows includes its lower
        // end.
        if (st.airspeedMs <= 0.0) {
            throw LineError{"an airborne start needs a speed above 0"};
        }
        within(st.airspeedMs, 0.0, kFastestAirspeedMs, "speed", "m/s");
        // This catches an explicit ground= at or above the height; the derived one is lower by
        // construction.
        if (st.heightMslM <= st.groundHeightMslM) {
            throw LineError{"an airborne start must be above the ground"};
        }
    } else {
        throw LineError{"start is 'ground' or 'airborne', not " + quotedWord(words[1])};
    }
    s.start = st;
}

double rampOf(const std::string& value) {
    const double ramp = number(value, "ramp");
    if (ramp < 0.0) {
        throw LineError{"ramp " + excerpt(value, kExcerptBytes) + " is negative"};
    }
    return within(ramp, 0.0, kLongestTimeS, "ramp", "s");
}

// One statement may move several channels, and its over= applies to all of them wherever it stands
// in the line. The changes are therefore collected first and given their ramp at the end.
void rc(const std::vector<std::string>& words, Scenario& s) {
    need(words, 3, "rc TIME chN=US... [over=SECONDS]");
    const double t = timeOf(words[1]);
    double ramp = 0.0;
    std::vector<Scenario::RcChange> changes;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& word = words[i];
        const size_t eq = word.find('=');
        // An empty key is let through here and refused further down as an unknown channel.
        if (eq == std::string::npos || eq + 1 == word.size()) {
            throw LineError{"expected chN=US or over=SECONDS, found " + quotedWord(word)};
        }
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        if (key == "over") {
            ramp = rampOf(value);
            continue;
        }
        // The length is tested first, so key[2] exists when it is read. The digit must lie from
        // '0' to '5', which makes key[2] - '0' a valid index into the pilot's channels.
        if (key.size() != 3 || key.compare(0, 2, "ch") != 0 || key[2] < '0' ||
            key[2] >= '0' + Scenario::kPilotChannels) {
            throw LineError{"unknown channel " + quotedWord(key) + " (the pilot has ch0 to ch5)"};
        }
        const int us = integer(value, "pulse width");
        if (us < kLowestPulseUs || us > kHighestPulseUs) {
            throw LineError{"pulse width " + excerpt(value, kExcerptBytes) +
                            " lies outside 500..2500 µs"};
        }
        // Only repeats within this statement are refused. The same channel may appear again in
        // another one, even at the same time, where the later line takes effect.
        for (const auto& c : changes) {
            if (c.channel == key[2] - '0') {
                throw LineError{"channel " + quotedWord(key) + " given twice"};
            }
        }
        // The ramp is a placeholder: over= may still follow, so the real value is set in the loop
        // below.
        changes.push_back({t, 0.0, key[2] - '0', us});
    }
    if (changes.empty()) {
        throw LineError{"rc needs at least one channel"};
    }
    for (auto& c : changes) {
        c.rampS = ramp;
        s.rcChanges.push_back(c);
    }
}

void wind(const std::vector<std::string>& words, Scenario& s) {
    need(words, 4, "wind TIME speed=M/S from=DEGREES [over=SECONDS]");
    Weather::WindChange change;
    change.timeS = timeOf(words[1]);
    const auto values = pairs(words, 2, {"speed", "from", "over"});
    if (!values.count("speed") || !values.count("from")) {
        throw LineError{"wind needs speed= and from="};
    }
    // The presence of both keys was checked above, so at() cannot throw here.
    change.speedMs =
        within(number(values.at("speed"), "speed"), 0.0, kStrongestWindMs, "speed", "m/s");
    change.fromDeg = within(number(values.at("from"), "from"), -kWidestDirectionDeg,
                            kWidestDirectionDeg, "from", "degrees");
    // Without over= the change keeps the ramp that WindChange starts with.
    if (values.count("over")) {
        change.rampS = rampOf(values.at("over"));
    }
    s.weather.wind.push_back(change);
}

void gusts(const std::vector<std::string>& words, Scenario& s) {
    if (words.size() != 3) {
        throw LineError{"usage: gusts TIME intensity=M/S"};
    }
    Weather::GustChange change;
    change.timeS = timeOf(words[1]);
    // Exactly one pair remains and only one key is known, so once pairs returns, the intensity is
    // there.
    const auto values = pairs(words, 2, {"intensity"});
    change.intensityMs = within(number(values.at("intensity"), "intensity"), 0.0, kStrongestGustsMs,
                                "intensity", "m/s");
    s.weather.gusts.push_back(change);
}

void receiver(const std::vector<std::string>& words, Scenario& s) {
    if (words.size() != 4) {
        throw LineError{"usage: receiver TIME latency=SECONDS noise=METRES"};
    }
    ReceiverSky::Quality change;
    change.timeS = timeOf(words[1]);
    // Two words, two known keys, none given twice: both are there.
    const auto values = pairs(words, 2, {"latency", "noise"});
    change.latencyS = within(number(values.at("latency"), "latency"), 0.0,
                             ReceiverSky::kLongestLatencyS, "latency", "s");
    // The range is closed at 0, so a receiver without any scatter can be asked for.
    change.noiseM =
        within(number(values.at("noise"), "noise"), 0.0, kWorstReceiverNoiseM, "noise", "m");
    s.receiver.push_back(change);
}

// A name of several words fails the count. The time is checked by timeOf like that of the other
// timed statements, but the name is taken as it stands.
void phase(const std::vector<std::string>& words, Scenario& s) {
    if (words.size() != 3) {
        throw LineError{"usage: phase TIME NAME (one word)"};
    }
    s.phases.push_back({timeOf(words[1]), words[2]});
}

void disturb(const std::vector<std::string>& words, Scenario& s) {
    if (words.size() != 3) {
        throw LineError{"usage: disturb TIME roll-rate|pitch-rate|yaw-rate|roll|pitch=VALUE"};
    }
    const double t = timeOf(words[1]);
    const auto values = pairs(words, 2, {"roll-rate", "pitch-rate", "yaw-rate", "roll", "pitch"});
    // The word count leaves exactly one pair, so the first entry is the whole map. The two names
    // refer into values, which has to outlive their use.
    const auto& [key, text] = *values.begin();
    static const std::map<std::string, Scenario::DisturbanceKind> kinds{
        {"roll-rate", Scenario::DisturbanceKind::RollRate},
        {"pitch-rate", Scenario::DisturbanceKind::PitchRate},
        {"yaw-rate", Scenario::DisturbanceKind::YawRate},
        {"roll", Scenario::DisturbanceKind::RollOffset},
        {"pitch", Scenario::DisturbanceKind::PitchOffset}};
    // The file gives degrees, or degrees per second for the rates, and the Scenario holds radians:
    // roll=90 is stored as about 1.571.
    const double degrees = number(text, key);
    if (std::fabs(degrees) > 720.0) {
        throw LineError{"disturbance " + excerpt(text, kExcerptBytes) + " is beyond 720 degrees"};
    }
    // The lookup cannot fail while the keys passed to pairs and those in the table are the same. A
    // new disturbance needs an entry in both: one known to pairs alone would make at() throw
    // std::out_of_range, which parseText does not catch.
    s.disturbances.push_back({t, kinds.at(key), degrees * kDegToRad});
}

void fault(const std::vector<std::string>& words, Scenario& s) {
    if (words.size() != 4 && words.size() != 5) {
        throw LineError{
            "usage: fault TIME DEVICE none|absent|silent|corrupt|refuse-writes|"
            "read-error [errno=N]"};
    }
    Scenario::FaultEvent event;
    event.timeS = timeOf(words[1]);
    // Stored as typed: a misspelt device is not noticed at this point.
    event.device = words[2];
    // The spellings match those Scenario::faultName returns, so a fault reads the same in a
    // scenario and in a message. A new kind has to be added in both places, and in the two texts
    // that list them.
    static const std::map<std::string, Fault> kinds{{"none", Fault::None},
                                                    {"absent", Fault::Absent},
                                                    {"silent", Fault::Silent},
                                                    {"corrupt", Fault::Corrupt},
                                                    {"refuse-writes", Fault::RefuseWrites},
                                                    {"read-error", Fault::ReadError}};
    const auto kind = kinds.find(words[3]);
    if (kind == kinds.end()) {
        throw LineError{"unknown fault " + quotedWord(words[3]) +
                        " (none, absent, silent, corrupt, refuse-writes, read-error)"};
    }
    event.fault = kind->second;
    // Without the fifth word errnoValue stays 0, which cannot be confused with a given one because
    // 0 is refused below.
    if (words.size() == 5) {
        const auto values = pairs(words, 4, {"errno"});
        event.errnoValue = integer(values.at("errno"), "errno");
        if (event.errnoValue <= 0 || event.errnoValue > 4095) {
            throw LineError{"errno " + excerpt(values.at("errno"), kExcerptBytes) +
                            " is not a system error number"};
        }
    }
    // The event must be the last in the list when this returns, since parseText then writes the
    // line number into it.
    s.faults.push_back(event);
}

void expect(const std::vector<std::string>& words, Scenario& s) {
    // rfind with position 0 is a prefix test. A bare exit= passes it and is refused by pairs for
    // its empty value.
    if (words.size() != 2 || (words[1] != "running" && words[1].rfind("exit=", 0) != 0)) {
        throw LineError{"usage: expect running|exit=STATUS"};
    }
    if (words[1] == "running") {
        // Running is the default, so this only matters after an earlier exit=; of several expect
        // statements the last one counts.
        s.expectedExit.reset();
        return;
    }
    const auto values = pairs(words, 1, {"exit"});
    const int status = integer(values.at("exit"), "exit");
    if (status < 0 || status > 255) {
        throw LineError{"exit status " + values.at("exit") + " is not 0 to 255"};
    }
    s.expectedExit = status;
}

// The transmitter counts as heard until the first event, so a scenario needs this statement only
// to lose the signal and bring it back.
void rcSignal(const std::vector<std::string>& words, Scenario& s) {
    if (words.size() != 3 || (words[2] != "lost" && words[2] != "back")) {
        throw LineError{"usage: rc-signal TIME lost|back"};
    }
    s.rcSignal.push_back({timeOf(words[1]), words[2] == "back"});
}

// A pack of up to six cells, from flat to full.
constexpr double kHighestBatteryVolts = 25.2;

void battery(const std::vector<std::string>& words, Scenario& s) {
    if (words.size() != 3) {
        throw LineError{"usage: battery TIME volts=V"};
    }
    const double t = timeOf(words[1]);
    const auto values = pairs(words, 2, {"volts"});
    const double volts =
        within(number(values.at("volts"), "volts"), 0.0, kHighestBatteryVolts, "volts", "V");
    // The event is a new charge at this time, so several may follow one another in a flight.
    s.battery.push_back({t, volts});
}

// The sort has to be stable: events with the same time keep their order in the file, and the
// lookups in Scenario let the last of them win. With an unstable sort, two changes of one channel
// at 5 s could end in either value.
template <typename T>
void byTime(std::vector<T>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const T& a, const T& b) { return a.timeS < b.timeS; });
}

}  // namespace

bool ScenarioParser::parseFile(const std::string& path, Scenario& out, std::string& error) {
    // With the full size as the limit the path is never cut, only escaped.
    const std::string shown = excerpt(path, path.size());
    // Non-blocking: a FIFO given as the scenario must not hang the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = shown + ": cannot be read";
        return false;
    }
    std::string text;
    struct stat status {};
    bool read = false;
    // The checks use the open descriptor rather than the path, so they describe the very file that
    // is read even if the path is changed in the meantime.
    if (::fstat(fd, &status) != 0) {
        error = shown + ": cannot be read";
    } else if (!S_ISREG(status.st_mode)) {
        error = shown + ": not a regular file";
    } else if (status.st_size > static_cast<off_t>(kMaxFileBytes)) {
        // A file already too large is refused before any of it is read.
        error = shown + ": larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB";
    } else {
        // The size may change under the read: never take more than the limit.
        char chunk[4096];
        ssize_t n = 0;
        // The size is tested before reading, so the text exceeds the limit by at most one chunk,
        // enough to tell that the file is too large. When that test ends the loop, n still holds
        // the last positive count, so n < 0 means a failed read and nothing else.
        while (text.size() <= kMaxFileBytes && (n = ::read(fd, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<size_t>(n));
        }
        if (n < 0) {
            error = shown + ": cannot be read";
        } else if (text.size() > kMaxFileBytes) {
            error = shown + ": larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB";
        } else {
            read = true;
        }
    }
    ::close(fd);
    // On a failed read, error already holds the reason and parseText is not called, so out stays
    // as it was.
    return read && parseText(text, path, out, error);
}

bool ScenarioParser::parseText(const std::string& text, const std::string& sourceName,
                               Scenario& out, std::string& error) {
    // Built apart from out, so a failure halfway through leaves the caller's Scenario untouched.
    Scenario s;
    s.path = sourceName;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    bool started = false;
    while (std::getline(lines, line)) {
        ++lineNumber;
        // The comment sign counts anywhere in the line, so not even a name can contain it.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream split(line);
        std::vector<std::string> words;
        // Extraction skips any white space, including the carriage return of a CRLF file, so no
        // word ends in one.
        for (std::string w; split >> w;) {
            words.push_back(w);
        }
        if (words.empty()) {
            continue;
        }
        try {
            const std::string& what = words[0];
            if (what == "name") {
                need(words, 2, "name TEXT");
                s.name = line.substr(line.find(words[1]));
                // Spaces within the name stay; trailing blanks and a carriage return are trimmed.
                s.name.erase(s.name.find_last_not_of(" \t\r") + 1);
            } else if (what == "duration") {
                if (words.size() != 2) {
                    throw LineError{"usage: duration SECONDS"};
                }
                s.durationS = number(words[1], "duration");
                // Zero is refused here because durationS = 0 means that no duration was suggested.
                if (s.durationS <= 0.0) {
                    throw LineError{"duration must be above 0"};
                }
                within(s.durationS, 0.0, kLongestTimeS, "duration", "s");
            } else if (what == "start") {
                // A flag is needed because a Start filled from a statement can equal the default
                // one, so the values cannot tell whether it was given.
                if (started) {
                    throw LineError{"the start is given twice"};
                }
                start(words, s);
                started = true;
            } else if (what == "rc") {
                rc(words, s);
            } else if (what == "phase") {
                phase(words, s);
            } else if (what == "disturb") {
                disturb(words, s);
            } else if (what == "fault") {
                fault(words, s);
                // Blank and comment lines are counted as well, so this is the number an editor
                // shows.
                s.faults.back().line = lineNumber;
            } else if (what == "expect") {
                expect(words, s);
            } else if (what == "rc-signal") {
                rcSignal(words, s);
            } else if (what == "battery") {
                battery(words, s);
            } else if (what == "wind") {
                wind(words, s);
            } else if (what == "gusts") {
                gusts(words, s);
            } else if (what == "receiver") {
                receiver(words, s);
            } else {
                throw LineError{"unknown statement " + quotedWord(what) +
                                " (name, duration, start, rc, phase, disturb, fault, "
                                "rc-signal, expect, wind, gusts, receiver, battery)"};
            }
        } catch (const LineError& e) {
            // Gives messages such as flight.txt:12: the start is given twice. Parsing ends at the
            // first bad line, so one error is reported at a time.
            error = excerpt(sourceName, sourceName.size()) + ":" + std::to_string(lineNumber) +
                    ": " + e.message;
            return false;
        }
    }
    if (s.name.empty()) {
        // Without a name statement the last part of the path serves: flights/climb.txt gives
        // climb.txt, and a source name without a slash is used whole.
        const size_t slash = sourceName.find_last_of('/');
        s.name = sourceName.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    // Sorting must wait until all lines are read. It sets up the time order that rcAt, rcSignalAt
    // and phaseAt depend on to stop early; fault events carry their line numbers along.
    byTime(s.rcChanges);
    byTime(s.disturbances);
    byTime(s.faults);
    byTime(s.rcSignal);
    byTime(s.battery);
    byTime(s.weather.wind);
    byTime(s.weather.gusts);
    byTime(s.receiver);
    // Phases name their time startS, so byTime does not fit them; the sort is stable here too, and
    // of two phases starting together the later line wins.
    std::stable_sort(s.phases.begin(), s.phases.end(),
                     [](const auto& a, const auto& b) { return a.startS < b.startS; });
    out = std::move(s);
    return true;
}

}  // namespace sim
