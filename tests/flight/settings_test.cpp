/*
 * Checks how settings come together from text: well-formed lines, the message and fallback for bad
 * ones, and the layering of defaults, baselines, the project's file and overrides. The first tests
 * go through parse, which reads a string and returns its own Settings. The load test uses
 * loadSettings, whose result is read through settings(), so what one load leaves behind lasts
 * until the next. The last test holds the settings page against the descriptions in the code.
 */
#include "flight/settings/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include "flight/settings/ControlGains.h"
#include "tests/flight/FlightFakes.h"

namespace {

using flighttest::TempProject;

// Replaces messages with the text of this call alone, so one string can serve several calls. The
// input comes from the string; halvane.conf is just the name the messages give it.
Settings parse(const std::string& text, std::string& messages) {
    std::istringstream in(text);
    std::ostringstream errors;
    Settings result = parseSettings(in, "halvane.conf", errors);
    messages = errors.str();
    return result;
}

TEST(Settings, WellFormedLinesAreTaken) {
    std::string messages;
    // The text mixes layouts that must be accepted: a comment line, a comment after a value, an
    // empty line, no spaces around the equals sign, leading spaces and a carriage return at the
    // end. Several values sit exactly on a limit, such as 0 and 1000 for the P gains, -300, -10,
    // 254 and 1300, to show that the ranges include their ends.
    Settings s = parse(
        "# telemetry to the ground station\n"
        "telemetry = udp:192.168.1.20:14550   # the laptop\n"
        "\n"
        "  telemetry_attitude_hz=10\r\n"
        "output_6_min_us = 1000\n"
        "output_6_max_us = 1900\n"
        "log_free_space_floor_mb = 0\n"
        "attitude_realtime_priority = 90\n"
        "estimator = aided\n"
        "receiver_link = burst\n"
        "battery_adc_channel = 2\n"
        "battery_volts_per_unit = 0.011\n"
        "battery_low_volts = 14.2\n"
        "pitch_gain_p = 0\n"
        "pitch_gain_d = -300\n"
        "roll_gain_p = 1000\n"
        "roll_gain_d = 12.5\n"
        "output_2_reversed = 1\n"
        "level_roll_deg = -10\n"
        "level_pitch_deg = 2.5\n"
        "mavlink_system_id = 254\n"
        "arming_throttle_max_us = 1300\n",
        messages);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(s.pitchGainP, 0.0);
    EXPECT_EQ(s.pitchGainD, -300.0);
    EXPECT_EQ(s.rollGainP, 1000.0);
    EXPECT_EQ(s.rollGainD, 12.5);
    EXPECT_EQ(s.outputReversed[2], 1);
    EXPECT_EQ(s.outputReversed[0], 0);
    EXPECT_EQ(s.levelRollDeg, -10.0);
    EXPECT_EQ(s.levelPitchDeg, 2.5);
    EXPECT_EQ(s.mavlinkSystemId, 254);
    EXPECT_EQ(s.armingThrottleMaxUs, 1300);
    EXPECT_EQ(s.batteryAdcChannel, 2);
    EXPECT_DOUBLE_EQ(s.batteryVoltsPerUnit, 0.011);
    EXPECT_DOUBLE_EQ(s.batteryLowVolts, 14.2);
    EXPECT_TRUE(s.telemetryEnabled);
    EXPECT_EQ(s.telemetryHost, "192.168.1.20");
    EXPECT_EQ(s.telemetryPort, 14550);
    EXPECT_EQ(s.telemetryAttitudeHz, 10);
    EXPECT_EQ(s.outputRange[6].minUs, 1000);
    EXPECT_EQ(s.outputRange[6].maxUs, 1900);
    EXPECT_EQ(s.outputRange[0].minUs, 900);
    EXPECT_EQ(s.logFreeSpaceFloorMb, 0);
    EXPECT_EQ(s.attitudeRealtimePriority, 90);
    EXPECT_EQ(s.estimator, EstimatorMode::Aided);
    EXPECT_EQ(s.receiverLink, ReceiverLinkMode::Burst);

    // An IPv6 address has colons of its own, so it is written in brackets; these are stripped from
    // the host, and the port follows the closing one.
    Settings ipv6 = parse("telemetry = udp:[::1]:14551\n", messages);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(ipv6.telemetryHost, "::1");
    EXPECT_EQ(ipv6.telemetryPort, 14551);
}

// Each bad line costs one message naming file:line and leaves its setting at the default,
// while the good lines around it are still taken.
TEST(Settings, BadLinesGiveOneMessageAndTheDefault) {
    using namespace std::string_literals;
    // Numbers are refused in two ways: 131 is read and found outside 0 to 130, while 5Hz, nan and
    // inf do not count as numbers at all. The integer of twenty nines is too large for 64 bits and
    // is reported as not a whole number, not as out of range. One carriage return at the end
    // belongs to the line ending, so it takes two to get the message about \x0d.
    struct Case {
        // A std::string keeps its length; a char pointer would end the 2000\0junk case at the NUL
        // and turn it into a good line.
        std::string line;  // may hold a NUL
        const char* message;
    } cases[] = {
        {"telemtry = udp:1.2.3.4:5", "halvane.conf:2: unknown key \"telemtry\"; ignored\n"},
        {"telemetry udp:1.2.3.4:5",
         "halvane.conf:2: \"telemetry udp:1.2.3.4:5\" is not key = value; ignored\n"},
        {"= 5", "halvane.conf:2: no key before '='; ignored\n"},
        {"telemetry = tcp:1.2.3.4:5",
         "halvane.conf:2: telemetry: \"tcp:1.2.3.4:5\" is neither off nor udp:HOST:PORT; "
         "keeping off\n"},
        {"telemetry = udp:1.2.3.4:0",
         "halvane.conf:2: telemetry: \"udp:1.2.3.4:0\" has no usable port (1 to 65535); "
         "keeping off\n"},
        {"telemetry = udp:1.2.3.4:65536",
         "halvane.conf:2: telemetry: \"udp:1.2.3.4:65536\" has no usable port (1 to 65535); "
         "keeping off\n"},
        {"telemetry = udp::14550",
         "halvane.conf:2: telemetry: \"udp::14550\" has no usable host; keeping off\n"},
        {"telemetry = udp:a;rm -rf /:14550",
         "halvane.conf:2: telemetry: \"udp:a;rm -rf /:14550\" has no usable host; keeping off\n"},
        {"telemetry_attitude_hz = 131",
         "halvane.conf:2: telemetry_attitude_hz: \"131\" is out of range 0 to 130; keeping "
         "25\n"},
        {"telemetry_imu_hz = -1",
         "halvane.conf:2: telemetry_imu_hz: \"-1\" is out of range 0 to 130; keeping 5\n"},
        {"telemetry_rc_hz = nan",
         "halvane.conf:2: telemetry_rc_hz: \"nan\" is not a number; keeping 5\n"},
        {"telemetry_rc_hz = 5Hz",
         "halvane.conf:2: telemetry_rc_hz: \"5Hz\" is not a number; keeping 5\n"},
        {"output_2_max_us = 2600",
         "halvane.conf:2: output_2_max_us: \"2600\" is out of range 500 to 2500; keeping "
         "2100\n"},
        {"output_2_max_us = 1e3",
         "halvane.conf:2: output_2_max_us: \"1e3\" is not a whole number; keeping 2100\n"},
        {"log_free_space_floor_mb = 99999999999999999999",
         "halvane.conf:2: log_free_space_floor_mb: \"99999999999999999999\" is not a whole "
         "number; keeping 300\n"},
        {"attitude_realtime_priority = 99",
         "halvane.conf:2: attitude_realtime_priority: \"99\" is out of range 0 to 98; keeping "
         "0\n"},
        {"battery_adc_channel = 6",
         "halvane.conf:2: battery_adc_channel: \"6\" is out of range -1 to 5; keeping -1\n"},
        {"battery_adc_channel = -2",
         "halvane.conf:2: battery_adc_channel: \"-2\" is out of range -1 to 5; keeping -1\n"},
        {"battery_volts_per_unit = 0",
         "halvane.conf:2: battery_volts_per_unit: \"0\" is out of range 0.0001 to 1; keeping "
         "0.001\n"},
        {"battery_low_volts = 60.5",
         "halvane.conf:2: battery_low_volts: \"60.5\" is out of range 0 to 60; keeping 10.5\n"},
        {"battery_low_volts = 10,5",
         "halvane.conf:2: battery_low_volts: \"10,5\" is not a number; keeping 10.5\n"},
        {"pitch_gain_p = 1000.5",
         "halvane.conf:2: pitch_gain_p: \"1000.5\" is out of range 0 to 1000; keeping 200\n"},
        {"roll_gain_p = -1",
         "halvane.conf:2: roll_gain_p: \"-1\" is out of range 0 to 1000; keeping 100\n"},
        {"pitch_gain_d = 301",
         "halvane.conf:2: pitch_gain_d: \"301\" is out of range -300 to 300; keeping 30\n"},
        {"roll_gain_d = -300.01",
         "halvane.conf:2: roll_gain_d: \"-300.01\" is out of range -300 to 300; keeping -35\n"},
        {"roll_gain_d = inf",
         "halvane.conf:2: roll_gain_d: \"inf\" is not a number; keeping -35\n"},
        {"output_2_reversed = 2",
         "halvane.conf:2: output_2_reversed: \"2\" is out of range 0 to 1; keeping 0\n"},
        {"output_2_reversed = yes",
         "halvane.conf:2: output_2_reversed: \"yes\" is not a whole number; keeping 0\n"},
        // Outputs without a correction have nothing to reverse.
        {"output_1_reversed = 1", "halvane.conf:2: unknown key \"output_1_reversed\"; ignored\n"},
        {"level_roll_deg = 10.5",
         "halvane.conf:2: level_roll_deg: \"10.5\" is out of range -10 to 10; keeping 0\n"},
        {"level_pitch_deg = -11",
         "halvane.conf:2: level_pitch_deg: \"-11\" is out of range -10 to 10; keeping 0\n"},
        {"mavlink_system_id = 255",
         "halvane.conf:2: mavlink_system_id: \"255\" is out of range 1 to 254; keeping 1\n"},
        {"mavlink_system_id = 0",
         "halvane.conf:2: mavlink_system_id: \"0\" is out of range 1 to 254; keeping 1\n"},
        {"arming_throttle_max_us = 1301",
         "halvane.conf:2: arming_throttle_max_us: \"1301\" is out of range 1000 to 1300; "
         "keeping 1150\n"},
        {"arming_throttle_max_us = 999",
         "halvane.conf:2: arming_throttle_max_us: \"999\" is out of range 1000 to 1300; "
         "keeping 1150\n"},
        {"estimator = kalman",
         "halvane.conf:2: estimator: \"kalman\" is neither described nor aided; keeping "
         "described\n"},
        // A byte no settings line holds makes the line bad, whatever value stands before it.
        {"estimator = \x1b[2Jaided",
         "halvane.conf:2: a control character (\\x1b) in the line; ignored\n"},
        {"output_2_max_us = 2000\0junk"s, "halvane.conf:2: a NUL byte in the line; ignored\n"},
        {"telemetry = udp:1.2.3.4:14550\0"s, "halvane.conf:2: a NUL byte in the line; ignored\n"},
        {"telemetry_imu_hz = 7\x01",
         "halvane.conf:2: a control character (\\x01) in the line; "
         "ignored\n"},
        {"telemetry_imu_hz = 7\r\r",
         "halvane.conf:2: a control character (\\x0d) in the line; ignored\n"},
        {"telemetry_imu_hz = 7 # \x7f",
         "halvane.conf:2: a control character (\\x7f) in the line; ignored\n"},
        // Integers are a sign and decimal digits only.
        {"output_2_max_us = 0x7d0",
         "halvane.conf:2: output_2_max_us: \"0x7d0\" is not a whole number; keeping 2100\n"},
        {"output_2_max_us = 2.0e3",
         "halvane.conf:2: output_2_max_us: \"2.0e3\" is not a whole number; keeping 2100\n"},
        {"battery_adc_channel = - 1",
         "halvane.conf:2: battery_adc_channel: \"- 1\" is not a whole number; keeping -1\n"},
        {"battery_adc_channel = +",
         "halvane.conf:2: battery_adc_channel: \"+\" is not a whole number; keeping -1\n"},
        {"receiver_link = Burst",
         "halvane.conf:2: receiver_link: \"Burst\" is neither described nor burst; keeping "
         "described\n"},
    };
    for (const Case& c : cases) {
        std::string messages;
        // The bad line stands second, hence the :2: in each expected message. Its neighbours carry
        // 2 and 3, checked at the end of the loop, to show that earlier values survive a bad line
        // and that parsing goes on after it.
        Settings s = parse(
            std::string("telemetry_status_hz = 2\n") + c.line + "\ntelemetry_pressure_hz = 3\n",
            messages);
        EXPECT_EQ(messages, c.message) << c.line;
        Settings defaults;
        // The comparison is not limited to the setting named in the line, so a bad value that
        // landed in one of the other fields checked here fails too.
        EXPECT_EQ(s.telemetryEnabled, defaults.telemetryEnabled) << c.line;
        EXPECT_EQ(s.telemetryAttitudeHz, defaults.telemetryAttitudeHz) << c.line;
        EXPECT_EQ(s.telemetryImuHz, defaults.telemetryImuHz) << c.line;
        EXPECT_EQ(s.outputRange[2].maxUs, defaults.outputRange[2].maxUs) << c.line;
        EXPECT_EQ(s.logFreeSpaceFloorMb, defaults.logFreeSpaceFloorMb) << c.line;
        EXPECT_EQ(s.attitudeRealtimePriority, defaults.attitudeRealtimePriority) << c.line;
        EXPECT_EQ(s.estimator, defaults.estimator) << c.line;
        EXPECT_EQ(s.receiverLink, defaults.receiverLink) << c.line;
        EXPECT_EQ(s.batteryAdcChannel, defaults.batteryAdcChannel) << c.line;
        EXPECT_EQ(s.batteryVoltsPerUnit, defaults.batteryVoltsPerUnit) << c.line;
        EXPECT_EQ(s.batteryLowVolts, defaults.batteryLowVolts) << c.line;
        EXPECT_EQ(ControlGains::of(s).pitchP, ControlGains::of(defaults).pitchP) << c.line;
        EXPECT_EQ(ControlGains::of(s).pitchD, ControlGains::of(defaults).pitchD) << c.line;
        EXPECT_EQ(ControlGains::of(s).rollP, ControlGains::of(defaults).rollP) << c.line;
        EXPECT_EQ(ControlGains::of(s).rollD, ControlGains::of(defaults).rollD) << c.line;
        for (int output = 0; output < kOutputChannelCount; ++output) {
            EXPECT_EQ(s.outputReversed[output], 0) << c.line;
        }
        EXPECT_EQ(s.levelRollDeg, defaults.levelRollDeg) << c.line;
        EXPECT_EQ(s.levelPitchDeg, defaults.levelPitchDeg) << c.line;
        EXPECT_EQ(s.mavlinkSystemId, defaults.mavlinkSystemId) << c.line;
        EXPECT_EQ(s.armingThrottleMaxUs, defaults.armingThrottleMaxUs) << c.line;
        EXPECT_EQ(s.telemetryStatusHz, 2) << c.line;
        EXPECT_EQ(s.telemetryPressureHz, 3) << c.line;
    }
}

// Lines that are good but say more than they seem to: a key given twice costs a warning and
// the later value counts; a tab and a final carriage return are no control characters here.
TEST(Settings, RepeatedKeysWarnAndTheLaterValueCounts) {
    struct Case {
        const char* text;
        int maxUs;
        const char* message;
    } cases[] = {
        {"output_2_max_us = 2000\noutput_2_max_us = 1900\n", 1900,
         "halvane.conf:2: output_2_max_us given again (first on line 1); the later value "
         "counts\n"},
        {"output_2_max_us = 2000\n# note\noutput_2_max_us\t=\t+1950\r\noutput_2_max_us = 1800\n",
         1800,
         "halvane.conf:3: output_2_max_us given again (first on line 1); the later value "
         "counts\nhalvane.conf:4: output_2_max_us given again (first on line 1); the later "
         "value counts\n"},
        {"output_2_max_us\t= 2000\r\n", 2000, ""},
    };
    for (const Case& c : cases) {
        std::string messages;
        Settings s = parse(c.text, messages);
        EXPECT_EQ(s.outputRange[2].maxUs, c.maxUs) << c.text;
        EXPECT_EQ(messages, c.message) << c.text;
    }
}

TEST(Settings, LongValuesAreQuotedShortAndLongLinesRefused) {
    std::string messages;
    // The 12 characters up to the value plus 5000 make 5012 bytes, above the limit of 1024, so the
    // line is refused whatever its value. The next call's line has 512 bytes and is judged; the
    // message quotes the first 40 characters of the value, followed by three dots.
    parse("estimator = " + std::string(5000, 'x') + "\n", messages);
    EXPECT_EQ(messages, "halvane.conf:1: line longer than 1024 bytes; ignored\n");
    parse("estimator = " + std::string(500, 'x') + "\n", messages);
    EXPECT_EQ(messages, "halvane.conf:1: estimator: \"" + std::string(40, 'x') +
                            "...\" is neither described nor aided; keeping described\n");
}

TEST(Settings, AnInvertedOutputRangeFallsBackWhole) {
    std::string messages;
    // Each value alone lies within 500 to 2500; it is the pair that is wrong, so the message has a
    // file name but no line number. Both ends return to 900 and 2100, since resetting just the
    // minimum would leave a mixture, 900 to 1000.
    Settings s = parse("output_3_min_us = 2000\noutput_3_max_us = 1000\n", messages);
    EXPECT_EQ(messages,
              "halvane.conf: output_3_min_us 2000 is above output_3_max_us 1000; keeping 900 to "
              "2100\n");
    EXPECT_EQ(s.outputRange[3].minUs, 900);
    EXPECT_EQ(s.outputRange[3].maxUs, 2100);
}

// The project directory's file is read by the load: absent, a folder, oversized, readable;
// overrides go on top with the same checks.
TEST(Settings, LoadReadsTheProjectFileThenTheOverrides) {
    {
        TempProject project;
        std::ostringstream errors;
        loadSettings(project.path(), errors);
        EXPECT_EQ(errors.str(), "");
        EXPECT_FALSE(settings().telemetryEnabled);
        EXPECT_EQ(settings().estimator, EstimatorMode::Described);
    }
    {
        TempProject project;
        std::filesystem::create_directory(project.file("halvane.conf"));
        std::ostringstream errors;
        loadSettings(project.path(), errors);
        EXPECT_EQ(errors.str(), project.file("halvane.conf") +
                                    ": not a regular file; every setting keeps its default\n");
    }
    {
        // A link is not followed, and a pipe planted there is not waited on.
        TempProject project;
        // The link's target is a good file that chooses aided, so Described after the load shows
        // that its contents were not taken.
        project.write("elsewhere.conf", "estimator = aided\n");
        std::filesystem::create_symlink(project.file("elsewhere.conf"),
                                        project.file("halvane.conf"));
        std::ostringstream errors;
        loadSettings(project.path(), errors);
        EXPECT_EQ(errors.str(), project.file("halvane.conf") +
                                    ": is a symbolic link; every setting keeps its default\n");
        EXPECT_EQ(settings().estimator, EstimatorMode::Described);
        // mkfifo fails while the name is in use, so the link has to go first. Opening a pipe that
        // has no writer for reading blocks by default, so a load that did so would hang the test
        // instead of failing it.
        std::filesystem::remove(project.file("halvane.conf"));
        ASSERT_EQ(::mkfifo(project.file("halvane.conf").c_str(), 0600), 0);
        std::ostringstream pipeErrors;
        loadSettings(project.path(), pipeErrors);
        EXPECT_EQ(pipeErrors.str(), project.file("halvane.conf") +
                                        ": not a regular file; every setting keeps its default\n");
    }
    {
        TempProject project;
        // 70000 bytes exceed the limit of 65536. The file is refused as a whole, so there is one
        // message without a line number, and none about a line above 1024 bytes.
        project.write("halvane.conf", std::string(70000, '#'));
        std::ostringstream errors;
        loadSettings(project.path(), errors);
        EXPECT_EQ(errors.str(), project.file("halvane.conf") +
                                    ": larger than 65536 bytes; every setting keeps its default\n");
    }
    {
        TempProject project;
        project.write("halvane.conf", "estimator = aided\ntelemetry_rc_hz = 500\n");
        // An override is checked when it is given: an empty string means taken, other text is the
        // reason, without file and line. The refused kalman leaves no trace, so the estimator
        // still comes from the file, while telemetry, which the file leaves out, comes from the
        // override.
        EXPECT_EQ(overrideSetting("telemetry", "udp:127.0.0.1:14550"), "");
        EXPECT_EQ(overrideSetting("estimator", "kalman"),
                  "estimator: \"kalman\" is neither described nor aided");
        EXPECT_EQ(overrideSetting("nonsense", "1"), "unknown key \"nonsense\"");
        std::ostringstream errors;
        loadSettings(project.path(), errors);
        // Clears what later loads would pick up; the settings already loaded stay, as
        // telemetryEnabled below still shows the override.
        clearSettingOverrides();
        EXPECT_EQ(errors.str(), project.file("halvane.conf") +
                                    ":2: telemetry_rc_hz: \"500\" is out of range 0 to 130; "
                                    "keeping 5\n");
        EXPECT_EQ(settings().estimator, EstimatorMode::Aided);
        EXPECT_TRUE(settings().telemetryEnabled);
        EXPECT_EQ(settings().telemetryPort, 14550);

        std::vector<SettingInForce> inForce = settingsInForce();
        auto find = [&](const std::string& key) {
            for (const SettingInForce& s : inForce) {
                if (s.key == key)
                    return s;
            }
            return SettingInForce{};
        };
        EXPECT_EQ(find("telemetry").text, "udp:127.0.0.1:14550");
        EXPECT_FALSE(find("telemetry").numeric);
        EXPECT_EQ(find("estimator").text, "aided");
        // A choice among words also has a number, 1 for aided, while telemetry is marked as not
        // numeric.
        EXPECT_EQ(find("estimator").value, 1);
        EXPECT_EQ(find("output_6_max_us").value, 2100);
        for (const SettingInForce& s : inForce) {
            // The param_id field of a MAVLink parameter message holds 16 characters, so a longer
            // id would not fit.
            EXPECT_LE(s.paramId.size(), 16u) << s.key;
        }
    }
    {
        // A baseline stands in for the default under the file; overrides still go over both.
        TempProject project;
        project.write("halvane.conf", "telemetry = off\nbattery_low_volts = 9.9\n");
        // Three layers meet here. For telemetry the file's off beats the baseline; for
        // battery_adc_channel the file says nothing, so the baseline's 2 holds; for
        // battery_low_volts the baseline's 11 gives way to the file's 9.9, and that to the
        // override's 10.1.
        EXPECT_EQ(baselineSetting("telemetry", "udp:127.0.0.1:14550"), "");
        EXPECT_EQ(baselineSetting("battery_adc_channel", "2"), "");
        EXPECT_EQ(baselineSetting("battery_low_volts", "11"), "");
        // A refused baseline leaves the earlier one in place: the channel is still 2 after the
        // load.
        EXPECT_EQ(baselineSetting("battery_adc_channel", "9"),
                  "battery_adc_channel: \"9\" is out of range -1 to 5");
        EXPECT_EQ(overrideSetting("battery_low_volts", "10.1"), "");
        std::ostringstream errors;
        loadSettings(project.path(), errors);
        EXPECT_EQ(errors.str(), "");
        EXPECT_FALSE(settings().telemetryEnabled);
        EXPECT_EQ(settings().batteryAdcChannel, 2);
        EXPECT_EQ(settings().batteryLowVolts, 10.1);
        // This clears baselines along with overrides. After the next load the channel is back at
        // its default of -1 and the voltage at the file's 9.9.
        clearSettingOverrides();
        loadSettings(project.path(), errors);
        EXPECT_EQ(settings().batteryAdcChannel, -1);
        EXPECT_EQ(settings().batteryLowVolts, 9.9);
    }
    // settings() outlives this test, so a last load from an empty project puts the defaults back
    // for a test that runs later in the same process.
    TempProject empty;
    std::ostringstream errors;
    loadSettings(empty.path(), errors);
    EXPECT_EQ(settings().estimator, EstimatorMode::Described);
}

// The settings page's table of keys is the one users read: it must say what the code does,
// with the parameter id a ground station lists each key under, its default and its range.
TEST(Settings, SettingsPageTableListsEveryKeyWithItsDefault) {
    std::ifstream page(std::string(HALVANE_SOURCE_DIR) + "/docs/settings.md");
    ASSERT_TRUE(page.is_open());
    std::string line;
    using Documented = std::tuple<std::string, std::string, std::string, std::string>;
    std::vector<Documented> documented;
    // The groups are the key, the parameter id, the default and the range. A dash in place of the
    // id leaves its group empty, which must match an empty paramId. Lines of another shape are
    // skipped, so a malformed row shows up later as a missing key.
    std::regex row(R"(^\| `([a-zN0-9_]+)` \| (?:`([A-Z0-9_]+)`|—) \| `([^`]*)` \| ([^|]*) \|.*)");
    while (std::getline(page, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, row)) {
            continue;
        }
        // One row stands for every output channel: N is 0 to 7, in the key and the id.
        const std::string key = match[1];
        const std::string id = match[2];
        // The search finds the underscore before the N, so the N is at n + 1: in output_N_max_us
        // that is position 7, and the row turns into output_0_max_us to output_7_max_us. A key
        // without it passes the loop once, unchanged. A key that exists for just some channels
        // needs rows of its own, since N stands for all of them.
        const std::string::size_type n = key.find("_N_");
        for (int channel = 0; channel < (n == std::string::npos ? 1 : kOutputChannelCount);
             ++channel) {
            std::string eachKey = key;
            std::string eachId = id;
            if (n != std::string::npos) {
                eachKey.replace(n + 1, 1, std::to_string(channel));
                // Takes the first capital N of the id for the channel, so the id may not have
                // another N before it; without one, find gives npos and replace throws
                // std::out_of_range.
                eachId.replace(eachId.find('N'), 1, std::to_string(channel));
            }
            documented.emplace_back(eachKey, eachId, match[3], match[4]);
        }
    }
    std::vector<Documented> expected;
    for (const SettingDescription& d : settingDescriptions()) {
        expected.emplace_back(d.key, d.paramId, d.defaultText, d.rangeText);
    }
    // Sorted, so that the page may list its keys in an order of its own. Duplicates stay in, so a
    // key documented twice fails as well as one left out.
    std::sort(documented.begin(), documented.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(documented, expected);
}

}  // namespace
