/*
 * Feeds scenario text and files to ScenarioParser and checks what it accepts and how it refuses.
 * Good input is judged by what the filled Scenario then holds and answers at chosen moments, so
 * parsing, sorting and ramping are tested together. Bad input is judged by the false result and
 * the wording of the error string. The shipped scenarios are read from the source tree at run
 * time, so that tree must be in place, and their throttle is also run through a BatteryPack.
 */
#include "sim/airframe/ScenarioParser.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/airframe/AirframeParameters.h"
#include "sim/world/BatteryPack.h"

namespace sim {
namespace {

// The shipped scenarios, found from this file's place in the tree.
std::string scenarioFolder() {
    // Cuts at the last "/tests/", so a checkout under another folder of that name still works:
    // /tests/w/tests/sim/airframe/X.cpp gives /tests/w/sim/scenarios. The compiled path needs a
    // slash before tests.
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/")) + "/sim/scenarios";
}

// The order is whatever readdir gives, so callers may not rely on it. A folder that can't be
// opened gives an empty list; the minimum count in the first test turns that into a failure.
std::vector<std::string> shippedScenarios() {
    std::vector<std::string> paths;
    DIR* dir = opendir(scenarioFolder().c_str());
    if (dir == nullptr) {
        return paths;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test comes first because size() - 4 is unsigned: for "ab" it would wrap to a
        // huge position and compare would throw. It also leaves out a file named just ".scn".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".scn") == 0) {
            paths.push_back(scenarioFolder() + "/" + name);
        }
    }
    closedir(dir);
    return paths;
}

TEST(ScenarioParserTest, AcceptsEveryShippedScenario) {
    const std::vector<std::string> paths = shippedScenarios();
    ASSERT_GE(paths.size(), 3u) << scenarioFolder();
    for (const std::string& path : paths) {
        Scenario s;
        std::string error;
        EXPECT_TRUE(ScenarioParser::parseFile(path, s, error)) << error;
        EXPECT_FALSE(s.phases.empty()) << path;
        EXPECT_GT(s.durationS, 0.0) << path;
    }
}

// The pack is sized for the repository's flights: each ends above 11 V under its last
// throttle, the motor taken to follow the throttle stick all the way (the most it can draw).
TEST(ScenarioParserTest, EveryShippedScenarioEndsWithThePackAbove11Volts) {
    const AirframeParameters airframe;
    for (const std::string& path : shippedScenarios()) {
        Scenario s;
        std::string error;
        ASSERT_TRUE(ScenarioParser::parseFile(path, s, error)) << error;
        BatteryPack pack;
        constexpr double kStepS = 0.01;
        for (double t = 0.0; t < s.durationS; t += kStepS) {
            // Maps the pulse of channel 2 to a share of full throttle: the off pulse gives 0, the
            // full pulse 1, one halfway between them 0.5.
            const double throttle = (s.rcAt(t)[2] - airframe.throttleOffUs) /
                                    (airframe.throttleFullUs - airframe.throttleOffUs);
            pack.step(kStepS, throttle);
        }
        EXPECT_GT(pack.volts(), 11.0) << path;
    }
}

TEST(ScenarioParserTest, ReadsEveryStatementIntoTheScenario) {
    // Phases, disturbances, faults and battery lines are written latest first, so the checks below
    // fail if the parser keeps file order.
    const std::string text =
        "# a comment\n"
        "name  Two words  \n"
        "duration 90\n"
        "start airborne speed=15 height=300 ground=120 heading=45 lat=51.5 lon=-1.25\n"
        "rc 0 ch0=1500 ch2=1090 ch4=1000\n"
        "rc 10 ch2=1900 over=4   # ramp\n"
        "phase 20 cruise\n"
        "phase 0 start\n"
        "disturb 30 roll-rate=90\n"
        "disturb 25 pitch=-10\n"
        "fault 40 i2c-1@0x77 read-error errno=5\n"
        "fault 0 /dev/spidev0.1 absent\n"
        "rc-signal 50 lost\n"
        "rc-signal 55 back\n"
        "battery 70 volts=10.2\n"
        "battery 0 volts=11.8\n";
    Scenario s;
    std::string error;
    ASSERT_TRUE(ScenarioParser::parseText(text, "t.scn", s, error)) << error;
    EXPECT_EQ(s.name, "Two words");
    EXPECT_DOUBLE_EQ(s.durationS, 90.0);
    EXPECT_TRUE(s.start.airborne);
    EXPECT_DOUBLE_EQ(s.start.airspeedMs, 15.0);
    EXPECT_DOUBLE_EQ(s.start.heightMslM, 300.0);
    EXPECT_DOUBLE_EQ(s.start.groundHeightMslM, 120.0);
    EXPECT_DOUBLE_EQ(s.start.headingDeg, 45.0);
    EXPECT_DOUBLE_EQ(s.start.longitudeDeg, -1.25);

    // Steps, ramps from where the channel was, untouched channels at their defaults.
    EXPECT_EQ(s.rcAt(5.0)[2], 1090);
    // The ramp starts at 10 s from the 1090 held until then and takes 4 s: at 12 s it is halfway,
    // 1090 + (1900 - 1090) * 2 / 4 = 1495.
    EXPECT_EQ(s.rcAt(12.0)[2], 1495);
    EXPECT_EQ(s.rcAt(14.0)[2], 1900);
    EXPECT_EQ(s.rcAt(5.0)[1], 1500);
    EXPECT_EQ(s.rcAt(5.0)[4], 1000);

    // Statements sort by time whatever their order in the file.
    EXPECT_EQ(s.phaseAt(5.0), "start");
    // A phase holds from its own start time on, 20 s included.
    EXPECT_EQ(s.phaseAt(20.0), "cruise");
    ASSERT_EQ(s.disturbances.size(), 2u);
    EXPECT_EQ(s.disturbances[0].kind, Scenario::DisturbanceKind::PitchOffset);
    // The file gives degrees, the Scenario holds radians: -10 becomes about -0.1745. The line at
    // 25 s sorts ahead of the one at 30 s.
    EXPECT_NEAR(s.disturbances[0].value, -10.0 * 3.14159265358979 / 180.0, 1e-9);
    EXPECT_EQ(s.disturbances[1].kind, Scenario::DisturbanceKind::RollRate);
    ASSERT_EQ(s.faults.size(), 2u);
    EXPECT_EQ(s.faults[0].device, "/dev/spidev0.1");
    EXPECT_EQ(s.faults[0].fault, Fault::Absent);
    EXPECT_EQ(s.faults[1].fault, Fault::ReadError);
    EXPECT_EQ(s.faults[1].errnoValue, 5);
    EXPECT_TRUE(s.rcSignalAt(49.0));
    EXPECT_FALSE(s.rcSignalAt(52.0));
    EXPECT_TRUE(s.rcSignalAt(56.0));
    ASSERT_EQ(s.battery.size(), 2u);
    EXPECT_DOUBLE_EQ(s.battery[0].timeS, 0.0);
    EXPECT_DOUBLE_EQ(s.battery[0].volts, 11.8);
    EXPECT_DOUBLE_EQ(s.battery[1].volts, 10.2);
}

// The weather and the receiver: each good line and what the world then holds, statements in
// any order, later ones taking over from earlier ones.
TEST(ScenarioParserTest, ReadsTheWeatherAndTheReceiver) {
    struct Case {
        std::string lines;
        double atS;
        double windNorthMs;
        double windEastMs;
        double gustsMs;
        double latencyS;
        double noiseM;
    };
    // A wind's from= is the compass direction it comes from, so 5 m/s from 270 moves the air east
    // at 5. A ramp blends the north and east parts, not speed and angle: going from (0, 4) to (-8,
    // 0) between 20 and 40 s, it gives (-4, 2) at 30 s. The next row writes the same two winds in
    // reverse order and asks after the ramp. In the last row the receiver line has not yet taken
    // over at 5 s, so the defaults stand.
    const Case cases[] = {
        {"", 30.0, 0.0, 0.0, 0.0, 0.1, 0.3},  // calm, and a real receiver
        {"wind 0 speed=5 from=270\n", 30.0, 0.0, 5.0, 0.0, 0.1, 0.3},
        {"wind 0 speed=4 from=-90\nwind 20 speed=8 from=0 over=20\n", 30.0, -4.0, 2.0, 0.0, 0.1,
         0.3},
        {"wind 20 speed=8 from=0 over=20\nwind 0 speed=4 from=270\n", 45.0, -8.0, 0.0, 0.0, 0.1,
         0.3},
        {"gusts 0 intensity=1.5\ngusts 40 intensity=0\n", 30.0, 0.0, 0.0, 1.5, 0.1, 0.3},
        {"gusts 0 intensity=1.5\ngusts 20 intensity=0\n", 30.0, 0.0, 0.0, 0.0, 0.1, 0.3},
        {"receiver 0 latency=0 noise=0\n", 30.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {"receiver 0 noise=0.5 latency=0.15\nreceiver 60 latency=0 noise=0\n", 30.0, 0.0, 0.0, 0.0,
         0.15, 0.5},
        {"receiver 10 latency=0.2 noise=1\n", 5.0, 0.0, 0.0, 0.0, 0.1, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Scenario s;
        std::string error;
        ASSERT_TRUE(ScenarioParser::parseText("phase 0 one\n" + c.lines, "w.scn", s, error))
            << error;
        const Vec3 wind = s.weather.steadyWindAt(c.atS);
        // The world's x axis runs south, hence the sign: wind from the north at 8 m/s has x = 8
        // and a north part of -8.
        EXPECT_NEAR(-wind.x, c.windNorthMs, 1e-9);
        EXPECT_NEAR(wind.y, c.windEastMs, 1e-9);
        EXPECT_EQ(s.weather.gustIntensityAt(c.atS), c.gustsMs);
        const ReceiverSky::Quality quality = ReceiverSky(s.receiver, 1).qualityAt(c.atS);
        EXPECT_DOUBLE_EQ(quality.latencyS, c.latencyS);
        EXPECT_DOUBLE_EQ(quality.noiseM, c.noiseM);
    }
}

TEST(ScenarioParserTest, RejectsBadLinesNamingFileAndLine) {
    struct Case {
        const char* line;
        const char* message;
    };
    // Some rows pin down which check answers. 1e400 overflows a double and is no number, while
    // 1e308 parses and fails the range. "wind 10 speed=5" has too few words; adding over=2 passes
    // that count and then misses from=. A negative time or ramp has its own message, but a
    // negative speed or voltage gets the range.
    const Case cases[] = {
        {"fly 10", "unknown statement 'fly'"},
        {"rc 10 ch6=1500", "unknown channel 'ch6'"},
        {"rc 10 ch1=1500.5", "is not a whole number"},
        {"rc 10 ch1=3000", "outside 500..2500"},
        {"rc 10 ch1=1500 ch1=1600", "given twice"},
        {"rc 10", "too few words"},
        {"rc -1 ch1=1500", "time -1 is negative"},
        {"rc ten ch1=1500", "time 'ten' is not a number"},
        {"rc 10 ch1=1500 over=-2", "ramp -2 is negative"},
        {"phase 10", "usage: phase"},
        {"disturb 10 yaw=5", "unknown key 'yaw'"},
        {"disturb 10 roll-rate", "expected key=value"},
        {"fault 10 /dev/spidev0.1 broken", "unknown fault 'broken'"},
        {"fault 10 /dev/spidev0.1 silent errno=0", "not a system error number"},
        {"start flying", "start is 'ground' or 'airborne'"},
        {"start airborne height=100", "needs speed= and height="},
        {"start airborne speed=15 height=100 ground=200", "must be above the ground"},
        {"start ground speed=10", "takes height, heading, lat and lon"},
        {"start ground height=1e400", "is not a number"},
        {"rc-signal 10 gone", "usage: rc-signal"},
        {"battery 10 volts=30", "volts 30 lies outside 0..25.2 V"},
        {"battery 10 volts=-1", "volts -1 lies outside"},
        {"battery 10 amps=3", "unknown key 'amps'"},
        {"battery 10", "usage: battery TIME volts=V"},
        {"duration 0", "duration must be above 0"},
        // Start values and times the airframe can represent, and nothing beyond.
        {"start ground height=1e308", "height 1e+308 lies outside -500..9000 m"},
        {"start ground height=-600", "height -600 lies outside -500..9000 m"},
        {"start airborne speed=16 height=9500", "height 9500 lies outside -500..9000 m"},
        {"start airborne speed=16 height=200 ground=-1e300", "ground -1e+300 lies outside"},
        {"start airborne speed=1e30 height=200", "speed 1e+30 lies outside 0..80 m/s"},
        {"start ground heading=1e20", "heading 1e+20 lies outside -360..360 degrees"},
        {"rc 1e300 ch1=1500", "time 1e+300 lies outside 0..604800 s"},
        {"rc 10 ch1=1500 over=1e200", "ramp 1e+200 lies outside 0..604800 s"},
        {"duration 1e9", "duration 1e+09 lies outside 0..604800 s"},
        {"fault 1e10 /dev/spidev0.1 absent", "time 1e+10 lies outside"},
        // Weather and the receiver.
        {"wind 10 speed=5", "too few words; usage: wind TIME speed=M/S from=DEGREES"},
        {"wind 10 speed=5 over=2", "wind needs speed= and from="},
        {"wind 10 from=270 over=5", "wind needs speed= and from="},
        {"wind 10 speed=5 from=270 gusty=1", "unknown key 'gusty'"},
        {"wind 10 speed=-1 from=270", "speed -1 lies outside 0..40 m/s"},
        {"wind 10 speed=5 from=west", "from 'west' is not a number"},
        {"wind 10 speed=5 from=400", "from 400 lies outside -360..360 degrees"},
        {"wind 10 speed=5 from=270 over=-3", "ramp -3 is negative"},
        {"wind 10 speed=5 speed=6 from=270", "key 'speed' given twice"},
        {"wind -5 speed=5 from=270", "time -5 is negative"},
        {"gusts 10", "usage: gusts TIME intensity=M/S"},
        {"gusts 10 intensity=1 more=2", "usage: gusts"},
        {"gusts 10 strength=1", "unknown key 'strength'"},
        {"gusts 10 intensity=30", "intensity 30 lies outside 0..15 m/s"},
        {"gusts 10 intensity=nan", "intensity 'nan' is not a number"},
        {"receiver 0 latency=0.1", "usage: receiver TIME latency=SECONDS noise=METRES"},
        {"receiver 0 latency=0.1 latency=0.2", "key 'latency' given twice"},
        {"receiver 0 latency=5 noise=0.3", "latency 5 lies outside 0..2 s"},
        {"receiver 0 latency=0.1 noise=-0.3", "noise -0.3 lies outside 0..100 m"},
        {"receiver 0 delay=0.1 noise=0.3", "unknown key 'delay'"},
    };
    for (const Case& c : cases) {
        // The bad line is the third, after a good one and a comment.
        const std::string text = "phase 0 one\n# comment\n" + std::string(c.line) + "\n";
        Scenario s;
        std::string error;
        EXPECT_FALSE(ScenarioParser::parseText(text, "bad.scn", s, error)) << c.line;
        // rfind from position 0 can match only at the start of the string. The number 3 also shows
        // that comment lines are counted.
        EXPECT_EQ(error.rfind("bad.scn:3: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " gave: " << error;
    }
    Scenario s;
    std::string error;
    EXPECT_FALSE(ScenarioParser::parseText("start ground\nstart ground\n", "x.scn", s, error));
    EXPECT_EQ(error, "x.scn:2: the start is given twice");
    EXPECT_FALSE(ScenarioParser::parseFile("/nonexistent/none.scn", s, error));
    EXPECT_EQ(error, "/nonexistent/none.scn: cannot be read");
}

// A bad word is quoted as a short excerpt, its control bytes escaped, however long it is.
TEST(ScenarioParserTest, QuotesOnlyAShortEscapedExcerpt) {
    // Of the 500003 characters in the long word only the first 40 appear, "fly" and 37 x, then
    // "...". Control bytes become \x and two hex digits, and the pair \xc2\x9b is escaped byte by
    // byte. The literals are split because a hex escape takes in the hex digits that follow it:
    // "\x9b2J" in one piece would swallow the 2.
    struct Case {
        std::string line;
        std::string error;
    } cases[] = {
        {"fly" + std::string(500000, 'x'),
         "w.scn:1: unknown statement 'fly" + std::string(37, 'x') + "...'"},
        {"\x1b]0;owned\x07 10", "w.scn:1: unknown statement '\\x1b]0;owned\\x07'"},
        {"rc 10 ch1=15\x01"
         "0",
         "w.scn:1: pulse width '15\\x010' is not a number"},
        {"fault 1 /dev/x \xc2\x9b"
         "2J",
         "w.scn:1: unknown fault '\\xc2\\x9b2J'"},
    };
    for (const Case& c : cases) {
        Scenario s;
        std::string error;
        EXPECT_FALSE(ScenarioParser::parseText(c.line + "\n", "w.scn", s, error));
        // Drops what follows the quoted word from " (" on. Where there is none, find gives npos
        // and the whole error is compared.
        EXPECT_EQ(error.substr(0, error.find(" (")), c.error);
    }
}

// Only a regular file of scenario size is read; a folder, a device, a FIFO or a huge file
// gives its reason instead of an empty or endless scenario.
TEST(ScenarioParserTest, ReadsOnlyRegularFilesOfScenarioSize) {
    // mkdtemp writes the chosen name over the six X in place, so this has to be a writable array,
    // not a pointer to a literal.
    char pattern[] = "/tmp/halvane-scenario-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string big = dir + "/big.scn";
    {
        // The stream has a block of its own so that it is flushed and closed before the parser
        // reads the file.
        std::ofstream out(big);
        const std::string comment = "# " + std::string(1000, 'c') + "\n";
        // Lines of 1003 bytes are added until the total passes the limit, by at most one line.
        // They are well-formed comments, so size is the one reason to refuse the file.
        for (size_t written = 0; written <= ScenarioParser::kMaxFileBytes;
             written += comment.size()) {
            out << comment;
        }
    }
    const std::string fifo = dir + "/fifo.scn";
    // Nothing writes to this FIFO. An ordinary blocking open for reading would wait for a writer
    // without end, so this row also shows that the parser doesn't hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = dir + "/good.scn";
    std::ofstream(good) << "name good\nduration 5\n";
    struct Case {
        std::string path;
        std::string error;  // empty: read
    } cases[] = {
        {dir, dir + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {fifo, fifo + ": not a regular file"},
        {big, big + ": larger than 1024 KiB"},
        {good, ""},
    };
    for (const Case& c : cases) {
        Scenario s;
        std::string error;
        // An empty expected error stands for success, so one field settles both the return value
        // and the text.
        EXPECT_EQ(ScenarioParser::parseFile(c.path, s, error), c.error.empty()) << c.path;
        EXPECT_EQ(error, c.error);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sim
