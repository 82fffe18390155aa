// The whole chain end to end: the unchanged Halvane program on the whole virtual Orvik board of
// either generation, flown in real time by halvane-sim's harness against the airframe model.
// Each test is one short run of its own (a ctest test each, so they run side by side); what
// they check is read from the program's own logs and the truth log, never how fast anything
// ran.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "flight/FlightDevices.h"
#include "flight/Startup.h"
#include "flight/logging/RunFileLayout.h"
#include "flight/settings/Settings.h"
#include "flight/state/FlightState.h"
#include "flight/telemetry/MavlinkMessages.h"
#include "flight/telemetry/MavlinkParser.h"
#include "flight/telemetry/MavlinkPayload.h"
#include "flight/telemetry/MavlinkSigning.h"
#include "sim/airframe/ScenarioParser.h"
#include "sim/app/OrvikSimWiring.h"
#include "sim/app/RunLogs.h"
#include "sim/app/SimHarness.h"

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr const char* kHeader = kAttitudeLogHeader;

struct Flown {
    sim::SimResult result;
    sim::RunLogs logs;
    std::string programOutput;  // what the program printed
    std::string attitudeText;
    std::string controlText;
    // The program's telemetry datagrams, the latest the board's network keeps.
    std::vector<sim::DatagramNetwork::Datagram> telemetry;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

class EndToEnd : public testing::TestWithParam<int> {
  protected:
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Flies the scenario on the board of the test's generation, with sensor errors from seed.
    // `settingsText`, when given, is the run folder's halvane.conf.
    Flown fly(const std::string& scenarioText, double seconds, uint32_t seed = 3,
              const std::string& settingsText = "") {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = std::filesystem::temp_directory_path() /
              ("halvane-e2e-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir);
        sim::Scenario scenario;
        std::string error;
        EXPECT_TRUE(sim::ScenarioParser::parseText(scenarioText, "e2e.scn", scenario, error))
            << error;
        sim::SimOptions options;
        options.board = GetParam();
        options.seed = seed;
        options.runDir = dir.string();
        options.durationS = seconds;
        options.progressEveryS = 0.0;
        if (!settingsText.empty()) {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "halvane.conf") << settingsText;
        }
        if (!keyText.empty()) {
            // The signing key as the program accepts it only: ours, readable by no one else.
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "mavlink.key") << keyText;
            std::filesystem::permissions(
                dir / "mavlink.key",
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        sim::SimWiring wiring;
        sim::VirtualBoard* board = nullptr;
        wiring.makeBoard = [&board](int generation, uint32_t boardSeed) {
            std::unique_ptr<sim::VirtualBoard> made =
                sim::OrvikSimWiring::makeBoard(generation, boardSeed);
            board = made.get();
            return made;
        };
        wiring.program = [](const std::string& projectDir,
                            const std::function<void(int)>& numbered) {
            return runHalvane(projectDir, numbered);
        };
        wiring.readServos = sim::OrvikSimWiring::readServos;
        wiring.aidedEstimatorInUse = [] { return settings().estimator == EstimatorMode::Aided; };
        wiring.motorArmed = [] { return published.control.read().motorArmed != 0; };
        // A run of its own even when the program ran before in this process.
        tsum = 0.0f;

        Flown f;
        std::ostringstream progress;
        testing::internal::CaptureStdout();
        {
            sim::SimHarness harness(options, scenario, wiring);
            f.result = harness.run(progress);
            if (board != nullptr) {
                f.telemetry = board->network().takeSent();
            }
            // The program's LED maps its pins on the harness's board: release it first.
            led.reset();
        }
        f.programOutput = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(f.result.ok) << f.result.error;
        f.logs.readAttitude(f.result.facts.attitudeLog);
        f.logs.readControl(f.result.facts.controlLog);
        f.logs.readTruth(f.result.facts.truthLog);
        f.attitudeText = readFile(f.result.facts.attitudeLog);
        f.controlText = readFile(f.result.facts.controlLog);
        std::cout << f.result.summaryText;
        return f;
    }

    std::filesystem::path dir;
    // The run folder's mavlink.key when not empty.
    std::string keyText;
};

// The truth around a disturbance at time `at` (harness time), in degrees off the angle's mean
// over the second before it.
struct Recovery {
    double peakDeg = 0.0;
    double firstWithin2S = -1.0;  // first time back within 2 degrees after the peak; -1: never
    double settledAfterS = -1.0;  // back within 2 degrees for good; -1: not within the window
    std::vector<std::pair<double, double>> off;  // (seconds after, degrees off)
    double offAt(double seconds) const {
        for (const auto& [t, d] : off) {
            if (t >= seconds) {
                return d;
            }
        }
        return off.empty() ? 0.0 : off.back().second;
    }
};

Recovery recovery(const sim::RunLogs& logs, double at, double windowS, bool roll) {
    auto angle = [roll](const sim::RunLogs::TruthSample& s) { return roll ? s.roll : s.pitch; };
    double before = 0.0;
    int count = 0;
    for (const auto& s : logs.truth) {
        if (s.time >= at - 1.0 && s.time < at) {
            before += angle(s);
            ++count;
        }
    }
    before = count ? before / count : 0.0;
    Recovery r;
    double lastOutside = at;
    bool pastPeak = false;
    for (const auto& s : logs.truth) {
        if (s.time < at || s.time > at + windowS) {
            continue;
        }
        const double off = std::fabs(angle(s) - before) / kDeg;
        r.off.emplace_back(s.time - at, off);
        r.peakDeg = std::max(r.peakDeg, off);
        pastPeak = pastPeak || off < r.peakDeg - 1.0;
        if (off >= 2.0) {
            lastOutside = s.time;
        } else if (pastPeak && r.firstWithin2S < 0.0) {
            r.firstWithin2S = s.time - at;
        }
    }
    if (logs.truth.back().time > at + windowS && lastOutside < at + windowS - 0.5) {
        r.settledAfterS = lastOutside - at;
    }
    return r;
}

std::ostream& operator<<(std::ostream& out, const Recovery& r) {
    return out << "peak " << r.peakDeg << "°, off " << r.offAt(1.0) << "° at 1 s, " << r.offAt(3.0)
               << "° at 3 s, " << r.offAt(6.0) << "° at 6 s; first within 2° after "
               << r.firstWithin2S << " s, for good after " << r.settledAfterS << " s";
}

// Attitude-log lines whose truth time lies in [from, to).
std::vector<const std::array<double, sim::RunLogs::kAttitudeColumns>*> attitudeBetween(
    const Flown& f, double from, double to) {
    std::vector<const std::array<double, sim::RunLogs::kAttitudeColumns>*> rows;
    for (const auto& row : f.logs.attitude) {
        const double t = row[sim::RunLogs::kTsum] + f.result.summary.truthOffsetS;
        if (t >= from && t < to) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// Control-log lines whose attitude time, moved onto the truth, lies in [from, to).
std::vector<const std::array<double, sim::RunLogs::kControlColumns>*> controlBetween(const Flown& f,
                                                                                     double from,
                                                                                     double to) {
    std::vector<const std::array<double, sim::RunLogs::kControlColumns>*> rows;
    for (const auto& row : f.logs.control) {
        const double t = row[sim::RunLogs::kCtlTsum] + f.result.summary.truthOffsetS;
        if (row[sim::RunLogs::kCtlTsum] > 0.0 && t >= from && t < to) {
            rows.push_back(&row);
        }
    }
    return rows;
}

const sim::RunSummary::Errors* phaseErrors(const Flown& f, const std::string& phase) {
    for (const auto& [name, errors] : f.result.summary.byPhase) {
        if (name == phase) {
            return &errors;
        }
    }
    return nullptr;
}

void expectLogFormats(const Flown& f) {
    const std::vector<std::string> attitude = split(f.attitudeText, '\n');
    ASSERT_GT(attitude.size(), 100u);
    EXPECT_EQ(attitude[0], kHeader);
    const std::regex sixDecimals("-?[0-9]+\\.[0-9]{6}");
    for (size_t i = 1; i < attitude.size(); ++i) {
        const std::vector<std::string> fields = split(attitude[i], '\t');
        ASSERT_EQ(fields.size(), 33u) << "attitude line " << i << ": " << attitude[i];
        for (const std::string& v : fields) {
            ASSERT_TRUE(std::regex_match(v, sixDecimals)) << "attitude line " << i << ": " << v;
        }
    }
    const std::vector<std::string> control = split(f.controlText, '\n');
    ASSERT_GT(control.size(), 100u);
    const std::regex fourDecimals("-?[0-9]+\\.[0-9]{4}");
    const std::regex whole("-?[0-9]+");
    for (size_t i = 0; i < control.size(); ++i) {
        const std::vector<std::string> fields = split(control[i], '\t');
        ASSERT_EQ(fields.size(), 12u) << "control line " << i << ": " << control[i];
        for (size_t c = 0; c < fields.size(); ++c) {
            const bool decimal = c == 0 || c == 3 || c == 4;
            ASSERT_TRUE(std::regex_match(fields[c], decimal ? fourDecimals : whole))
                << "control line " << i << " column " << c + 1 << ": " << fields[c];
        }
    }
    // Every line of a file ends with its newline.
    EXPECT_EQ(f.attitudeText.back(), '\n');
    EXPECT_EQ(f.controlText.back(), '\n');
}

// Straight and level in manual mode, then knocks in roll and pitch in stabilised mode and the
// same knocks in manual mode.
constexpr const char* kKnocks = R"(
start airborne speed=16 height=300 ground=100 heading=0
rc 0 ch0=1500 ch1=1500 ch2=1516 ch3=1500 ch4=1000 ch5=1500
phase 0 start-up
phase 4 level
phase 9 stabilised
rc 9 ch4=1900 ch1=1530
disturb 11 roll-rate=450
disturb 17 pitch-rate=550
phase 23 manual
rc 23 ch4=1000 ch1=1500
disturb 25 roll-rate=450
disturb 30 pitch-rate=550
)";
constexpr double kStabilisedRollKnock = 11.0;
constexpr double kStabilisedPitchKnock = 17.0;
constexpr double kManualRollKnock = 25.0;
constexpr double kManualPitchKnock = 30.0;

TEST_P(EndToEnd, FliesLevelAndTheLawLevelsKnocksThatManualLeaves) {
    const Flown f = fly(kKnocks, 34.0);
    ASSERT_FALSE(f.result.facts.programEnded) << f.programOutput;
    expectLogFormats(f);
    // The sensors carry the board's bias: the calibration finds offsets other than zero.
    EXPECT_EQ(f.programOutput.find("Offsets are: 0.000000 0.000000 0.000000"), std::string::npos)
        << f.programOutput;

    // Straight and level, sticks centred: the estimate follows the truth.
    const sim::RunSummary::Errors* level = phaseErrors(f, "level");
    ASSERT_NE(level, nullptr);
    EXPECT_GT(level->lines, 400);
    EXPECT_LT(level->rollRms(), 2.0 * kDeg);
    EXPECT_LT(level->pitchRms(), 2.0 * kDeg);

    // A knock of some 20 degrees in roll. The law's roll gain is weak (100 µs per radian:
    // under a tenth of a degree of aileron per degree of bank), and it levels the estimate, not
    // the aircraft: in the turn the bank starts, the accelerometer feels the apparent vertical
    // along body z, the filter's roll drifts to level within about 2 s and the law lets go,
    // while the aircraft keeps a bank of some degrees that only its own spiral stability takes
    // away. So the roll is not within 2 degrees after 3 s; what the law does is take the
    // first half of the knock out faster than the aircraft alone.
    const Recovery roll = recovery(f.logs, kStabilisedRollKnock, 6.0, true);
    const Recovery manualRoll = recovery(f.logs, kManualRollKnock, 4.5, true);
    const Recovery pitch = recovery(f.logs, kStabilisedPitchKnock, 6.0, false);
    const Recovery manualPitch = recovery(f.logs, kManualPitchKnock, 3.5, false);
    std::cout << "stabilised roll knock: " << roll << "\nmanual roll knock: " << manualRoll
              << "\nstabilised pitch knock: " << pitch << "\nmanual pitch knock: " << manualPitch
              << "\n";
    EXPECT_GT(roll.peakDeg, 15.0);
    EXPECT_GT(manualRoll.peakDeg, 15.0);
    EXPECT_LT(roll.offAt(3.0), manualRoll.offAt(3.0) - 2.0);
    EXPECT_GT(manualRoll.offAt(3.0), 0.5 * manualRoll.peakDeg);
    double estimated = 0.0;
    double truth = 0.0;
    const auto levelled =
        attitudeBetween(f, kStabilisedRollKnock + 2.5, kStabilisedRollKnock + 3.5);
    ASSERT_GT(levelled.size(), 80u);
    for (const auto* row : levelled) {
        const double t = (*row)[sim::RunLogs::kTsum] + f.result.summary.truthOffsetS;
        estimated += (*row)[sim::RunLogs::kRoll] / levelled.size();
        truth += f.logs.truthAt(t).roll / levelled.size();
    }
    std::cout << "3 s after the stabilised roll knock: estimated roll " << estimated / kDeg
              << "°, true roll " << truth / kDeg << "°\n";
    EXPECT_LT(std::fabs(estimated), 1.5 * kDeg);
    EXPECT_GT(std::fabs(truth), 3.0 * kDeg);

    // A knock of some 20 degrees in pitch: the law brings it back within 2 degrees inside 3 s,
    // faster than the aircraft's own pitch stability does in manual mode.
    EXPECT_GT(pitch.peakDeg, 15.0);
    EXPECT_GT(manualPitch.peakDeg, 15.0);
    EXPECT_GT(pitch.firstWithin2S, 0.0);
    EXPECT_LT(pitch.firstWithin2S, 3.0);
    EXPECT_LT(pitch.offAt(1.0), manualPitch.offAt(1.0) - 2.0);

    // The corrections reached the outputs: in stabilised mode the roll outputs left the sticks
    // after the knock.
    long corrected = 0;
    for (const auto* row : controlBetween(f, kStabilisedRollKnock, kStabilisedRollKnock + 2.0)) {
        corrected += (*row)[sim::RunLogs::kCtlOut2] != (*row)[sim::RunLogs::kCtlRc0];
    }
    EXPECT_GT(corrected, 50);
    // Manual: the outputs stay with the sticks through both knocks.
    const auto manual = controlBetween(f, kManualRollKnock - 1.5, kManualPitchKnock + 3.0);
    ASSERT_GT(manual.size(), 300u);
    for (const auto* row : manual) {
        ASSERT_EQ((*row)[sim::RunLogs::kCtlOut0], (*row)[sim::RunLogs::kCtlRc1]);
        ASSERT_EQ((*row)[sim::RunLogs::kCtlOut2], (*row)[sim::RunLogs::kCtlRc0]);
        ASSERT_EQ((*row)[sim::RunLogs::kCtlOut3], (*row)[sim::RunLogs::kCtlRc5]);
    }
}

// On the bench, then one fault after the other, each cleared before the next.
constexpr const char* kFaults = R"(
start ground height=120 heading=0
rc 0 ch0=1500 ch1=1500 ch2=1090 ch3=1500 ch4=1000 ch5=1500
phase 0 bench
phase 8 receiver-garbage
fault 8 /dev/spidev0.0 corrupt
fault 12 /dev/spidev0.0 none
phase 12 barometer-silent
fault 12 i2c-1@0x77 silent
fault 16 i2c-1@0x77 none
phase 16 rc-lost
rc-signal 16 lost
rc 17 ch0=1600 ch1=1400 ch5=1600
rc-signal 20 back
phase 21 imu-corrupt
fault 21 /dev/spidev0.1 corrupt
fault 23 /dev/spidev0.1 none
phase 23 after
)";

TEST_P(EndToEnd, OnTheBenchThroughFaultsTheRunGoesOn) {
    const Flown f = fly(kFaults, 26.0);
    ASSERT_FALSE(f.result.facts.programEnded) << f.programOutput;
    expectLogFormats(f);

    // Bench: the estimate stays on the truth (level).
    const sim::RunSummary::Errors* bench = phaseErrors(f, "bench");
    ASSERT_NE(bench, nullptr);
    EXPECT_GT(bench->lines, 400);
    EXPECT_LT(bench->rollRms(), 2.0 * kDeg);
    EXPECT_LT(bench->pitchRms(), 2.0 * kDeg);

    auto satelliteZero = [](const std::array<double, sim::RunLogs::kAttitudeColumns>& row) {
        for (int c = sim::RunLogs::kLatitude; c <= sim::RunLogs::kHAcc; ++c) {
            if (row[c] != 0.0) {
                return false;
            }
        }
        return true;
    };
    // Receiver garbage: no fix decodes, the six satellite columns stay zero; before it, fixes
    // came through (one line in each few, as the receiver reports ten a second).
    long fixes = 0;
    for (const auto* row : attitudeBetween(f, 4.0, 8.0)) {
        fixes += !satelliteZero(*row);
    }
    EXPECT_GT(fixes, 10);
    const auto garbage = attitudeBetween(f, 8.3, 12.0);
    ASSERT_GT(garbage.size(), 300u);
    for (const auto* row : garbage) {
        ASSERT_TRUE(satelliteZero(*row)) << (*row)[sim::RunLogs::kTsum];
    }

    // Barometer silent: the driver reads nothing new, so the pressure and temperature columns
    // hold one value the whole time, while before and after they move with the noise. The
    // window opens half a second after the fault: a cycle that read its pressure just before
    // the chip fell silent publishes one last value, and on a loaded machine (the suite under
    // a sanitizer) it may do so a few hundred milliseconds late.
    const auto silent = attitudeBetween(f, 12.5, 16.0);
    ASSERT_GT(silent.size(), 300u);
    const double heldPressure = (*silent.front())[sim::RunLogs::kPressure];
    const double heldTemperature = (*silent.front())[sim::RunLogs::kTemperature];
    std::cout << "barometer silent: pressure column " << heldPressure << ", temperature column "
              << heldTemperature << "\n";
    for (const auto* row : silent) {
        ASSERT_EQ((*row)[sim::RunLogs::kPressure], heldPressure);
        ASSERT_EQ((*row)[sim::RunLogs::kTemperature], heldTemperature);
    }
    for (const auto& [from, to] : {std::pair{4.0, 8.0}, std::pair{16.5, 20.0}}) {
        const auto rows = attitudeBetween(f, from, to);
        ASSERT_FALSE(rows.empty());
        double lowest = 1e9;
        double highest = -1e9;
        for (const auto* row : rows) {
            lowest = std::min(lowest, (*row)[sim::RunLogs::kPressure]);
            highest = std::max(highest, (*row)[sim::RunLogs::kPressure]);
        }
        EXPECT_GT(highest, lowest) << from;
        EXPECT_NEAR(lowest, 998.8, 5.0) << from;  // 120 m above sea level
    }

    // RC signal lost at 16 s, the sticks moved at 17 s, the signal back at 20 s. The first
    // board's decoder sees the frames stop: half a second on, the control pass flies the
    // failsafe (motor off, stabilised, sticks centred) and logs those as its inputs. The
    // second board's channel files cannot tell a lost signal: its RC input keeps what it had,
    // and so do the outputs.
    const auto lost = controlBetween(f, 16.6, 19.8);
    ASSERT_GT(lost.size(), 250u);
    for (const auto* row : lost) {
        if (GetParam() == 1) {
            ASSERT_EQ((*row)[sim::RunLogs::kCtlRc2], 1090);
            ASSERT_EQ((*row)[sim::RunLogs::kCtlRc4], 1500);
        }
        ASSERT_EQ((*row)[sim::RunLogs::kCtlRc0], 1500);
        ASSERT_EQ((*row)[sim::RunLogs::kCtlRc1], 1500);
        if (GetParam() == 2) {
            ASSERT_EQ((*row)[sim::RunLogs::kCtlOut2], 1500);
            ASSERT_EQ((*row)[sim::RunLogs::kCtlOut0], 1500);
        }
    }
    const size_t lostLine = f.programOutput.find("RC signal lost\n");
    if (GetParam() == 1) {
        EXPECT_NE(lostLine, std::string::npos) << f.programOutput;
        EXPECT_NE(f.programOutput.find("RC signal regained\n", lostLine), std::string::npos)
            << f.programOutput;
    } else {
        EXPECT_EQ(lostLine, std::string::npos) << f.programOutput;
    }
    const auto back = controlBetween(f, 20.5, 21.0);
    ASSERT_FALSE(back.empty());
    for (const auto* row : back) {
        EXPECT_EQ((*row)[sim::RunLogs::kCtlRc0], 1600);
        EXPECT_EQ((*row)[sim::RunLogs::kCtlOut0], 1400);
    }

    // A corrupt primary IMU: the program goes on logging through it and after it.
    EXPECT_GT(attitudeBetween(f, 21.0, 23.0).size(), 200u);
    EXPECT_GT(attitudeBetween(f, 23.5, 25.5).size(), 200u);
    EXPECT_GT(controlBetween(f, 23.5, 25.5).size(), 150u);
}

// An absent inertial sensor: the probe fails and the program ends at once.
TEST_P(EndToEnd, AnAbsentSensorEndsTheStartWithStatusOne) {
    for (const char* device : {"/dev/spidev0.1", "/dev/spidev0.3"}) {
        SCOPED_TRACE(device);
        const Flown f = fly(
            std::string("start ground height=120\nphase 0 bench\nfault 0 ") + device + " absent\n",
            10.0);
        EXPECT_TRUE(f.result.facts.programEnded);
        EXPECT_EQ(f.result.facts.exitStatus, 1);
        EXPECT_NE(f.programOutput.find("Sensor not enable\n"), std::string::npos)
            << f.programOutput;
        EXPECT_EQ(f.attitudeText, std::string(kHeader) + "\n");
    }
}

// The value of a truth-log column by time, read by its name in the header.
std::vector<std::pair<double, double>> truthColumn(const Flown& f, const std::string& name) {
    const std::vector<std::string> lines = split(readFile(f.result.facts.truthLog), '\n');
    std::vector<std::pair<double, double>> values;
    if (lines.empty()) {
        return values;
    }
    const std::vector<std::string> header = split(lines[0], '\t');
    const size_t column = std::find(header.begin(), header.end(), name) - header.begin();
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = split(lines[i], '\t');
        if (column < fields.size() && fields.size() == header.size()) {
            values.emplace_back(std::stod(fields[0]), std::stod(fields[column]));
        }
    }
    return values;
}

// A banked, powered turn in manual mode, and the transmitter gone in the middle of it.
constexpr const char* kTurnLost = R"(
start airborne speed=16 height=300 ground=100 heading=0
rc 0 ch0=1500 ch1=1500 ch2=1600 ch3=1500 ch4=1000 ch5=1500
phase 0 level
phase 4.5 turn
rc 4.5 ch0=1530 ch5=1530 ch1=1485
rc 6 ch0=1503 ch5=1503
phase 10 lost
rc-signal 10 lost
)";
constexpr double kTurnLostAt = 10.0;

// Only the first board can tell a lost signal (its own decoder sees the frames stop).
class EndToEndFailsafe : public EndToEnd {};

// The failsafe takes the motor off and the law with the airframe's own spiral stability takes
// the bank away; frozen outputs would have held both.
TEST_P(EndToEndFailsafe, SignalLostInAPoweredTurnGlidesWingsLevel) {
    const Flown f = fly(kTurnLost, kTurnLostAt + 9.5);
    ASSERT_FALSE(f.result.facts.programEnded) << f.programOutput;
    expectLogFormats(f);
    // Lost once in the turn and not regained (a start-up that beat the first frame may add a
    // pair of lines before).
    const auto lostLine = f.programOutput.rfind("RC signal lost\n");
    EXPECT_NE(lostLine, std::string::npos) << f.programOutput;
    EXPECT_EQ(f.programOutput.find("RC signal", lostLine + 1), std::string::npos)
        << f.programOutput;

    // The summary says from when.
    ASSERT_FALSE(f.result.summary.failsafe.empty()) << f.result.summaryText;
    EXPECT_NEAR(f.result.summary.failsafe.back().fromS, kTurnLostAt + 0.5, 0.3);
    EXPECT_TRUE(f.result.summary.failsafe.back().toEnd);

    const double bankAtLoss = f.logs.truthAt(kTurnLostAt).roll;
    std::cout << "bank at the loss " << bankAtLoss / kDeg << "°\n";
    EXPECT_GT(std::fabs(bankAtLoss), 15.0 * kDeg);
    for (const auto& [t, motor] : truthColumn(f, "out6")) {
        if (t > kTurnLostAt - 2.0 && t < kTurnLostAt) {
            ASSERT_GT(motor, 1500.0) << t;  // powered until the loss
        }
        if (t >= kTurnLostAt + 3.0) {
            ASSERT_NEAR(motor, 1090.0, 5.0) << t;  // the chip's steps are 4.9 µs
        }
    }
    size_t late = 0;
    for (const auto& s : f.logs.truth) {
        if (s.time >= kTurnLostAt + 8.0) {
            ++late;
            ASSERT_LT(std::fabs(s.roll), 0.6 * std::fabs(bankAtLoss)) << s.time;
        }
    }
    EXPECT_GT(late, 200u);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A start on the ground with the throttle up: the motor (the truth log's output 6) stays at
// motor off until the throttle has been closed, then follows it.
TEST_P(EndToEnd, AThrottleOpenAtTheStartHoldsTheMotorOffUntilClosed) {
    const Flown f =
        fly("start ground height=120\n"
            "rc 0 ch2=1500 ch4=1000\n"
            "phase 0 bench\n"
            "rc 4 ch2=1090\n"
            "rc 5 ch2=1400\n",
            7.0);
    ASSERT_FALSE(f.result.facts.programEnded) << f.programOutput;
    EXPECT_EQ(occurrences(f.programOutput, "Throttle not closed: motor held off\n"), 1u)
        << f.programOutput;
    EXPECT_EQ(occurrences(f.programOutput, "Motor armed\n"), 1u) << f.programOutput;
    size_t held = 0;
    size_t following = 0;
    for (const auto& [t, motor] : truthColumn(f, "out6")) {
        if (t > 1.0 && t < 4.0) {
            ++held;
            ASSERT_NEAR(motor, 1090.0, 5.0) << t;  // the first board's chip steps 4.9 µs
        }
        if (t > 5.5) {
            ++following;
            ASSERT_NEAR(motor, 1400.0, 5.0) << t;
        }
    }
    EXPECT_GT(held, 400u);
    EXPECT_GT(following, 200u);
    // The control log shows the throttle as read, open from the start.
    EXPECT_EQ(f.logs.control.front()[sim::RunLogs::kCtlRc2], 1500);
}

// Stabilised flight from an airborne start (halvane-sim's help arms the program's motor),
// sticks centred, knocked both ways in roll.
constexpr const char* kStabilisedHold = R"(
start airborne speed=16 height=300 ground=100 heading=0
rc 0 ch0=1500 ch1=1530 ch2=1516 ch3=1500 ch4=1900 ch5=1500
phase 0 hold
disturb 6 roll-rate=200
disturb 9 roll-rate=-200
)";

// With both roll gains 0 the roll outputs carry the sticks alone, while pitch is still
// corrected; output 2 reversed carries the opposite of its correction and output 3 its own.
TEST_P(EndToEnd, RollGainsAndAReversedServoShapeTheRollOutputs) {
    const Flown none = fly(kStabilisedHold, 12.0, 3, "roll_gain_p = 0\nroll_gain_d = 0\n");
    ASSERT_FALSE(none.result.facts.programEnded) << none.programOutput;
    const auto noneLines = controlBetween(none, 4.0, 12.0);
    ASSERT_GT(noneLines.size(), 600u);
    long pitchCorrected = 0;
    for (const auto* row : noneLines) {
        ASSERT_EQ((*row)[sim::RunLogs::kCtlOut2], (*row)[sim::RunLogs::kCtlRc0]);
        ASSERT_EQ((*row)[sim::RunLogs::kCtlOut3], (*row)[sim::RunLogs::kCtlRc5]);
        pitchCorrected += (*row)[sim::RunLogs::kCtlOut0] != (*row)[sim::RunLogs::kCtlRc1];
    }
    EXPECT_GT(pitchCorrected, 100);

    // For a correction c, output 2 gets -(c + |c/2|) and output 3 c - |c/2|: opposite signs,
    // a sum of -2|c/2|, and both 0 together.
    const Flown reversed = fly(kStabilisedHold, 12.0, 3, "output_2_reversed = 1\n");
    ASSERT_FALSE(reversed.result.facts.programEnded) << reversed.programOutput;
    long corrected = 0;
    for (const auto* row : controlBetween(reversed, 4.0, 12.0)) {
        const double a = (*row)[sim::RunLogs::kCtlOut2] - (*row)[sim::RunLogs::kCtlRc0];
        const double b = (*row)[sim::RunLogs::kCtlOut3] - (*row)[sim::RunLogs::kCtlRc5];
        ASSERT_EQ(a == 0.0, b == 0.0) << a << " " << b;
        ASSERT_LE(a * b, 0.0) << a << " " << b;
        ASSERT_LE(a + b, 0.0) << a << " " << b;
        ASSERT_EQ(std::fmod(a + b, 2.0), 0.0) << a << " " << b;
        corrected += a != 0.0;
    }
    EXPECT_GT(corrected, 100);
}

// The mean true bank, degrees (right wing down positive), over [from, to) of a flight.
double meanBankDeg(const Flown& f, double from, double to) {
    double bank = 0.0;
    int samples = 0;
    for (const auto& s : f.logs.truth) {
        if (s.time >= from && s.time < to) {
            bank += s.roll;
            ++samples;
        }
    }
    EXPECT_GT(samples, 500);
    return samples > 0 ? bank / samples / kDeg : 0.0;
}

constexpr const char* kStabilisedCalm = R"(
start airborne speed=16 height=300 ground=100 heading=0
rc 0 ch0=1500 ch1=1530 ch2=1516 ch3=1500 ch4=1900 ch5=1500
phase 0 hold
)";

// The board taken as mounted 3° right side down: on the virtual board, which is mounted level,
// stabilised flight then holds a bank right wing down, where the untrimmed flight holds level.
// The law levels the estimate, and in a steady turn the described filter's vertical drifts to
// the apparent one: the weak roll gain then holds a steady aileron of a few microseconds, and
// the bank settles where the airframe's own spiral stability balances it, steeper than the trim.
TEST_P(EndToEnd, ALevelTrimHoldsTheAircraftBankedRightWingDown) {
    const Flown level = fly(kStabilisedCalm, 16.0);
    ASSERT_FALSE(level.result.facts.programEnded) << level.programOutput;
    const Flown trimmed = fly(kStabilisedCalm, 16.0, 3, "level_roll_deg = 3\n");
    ASSERT_FALSE(trimmed.result.facts.programEnded) << trimmed.programOutput;
    const double untrimmedBank = meanBankDeg(level, 12.0, 16.0);
    const double trimmedBank = meanBankDeg(trimmed, 12.0, 16.0);
    std::cout << "true bank, stabilised: " << untrimmedBank << "°; with the board trimmed 3° right "
              << "side down: " << trimmedBank << "°\n";
    // The first board's chip sends the ailerons in steps of 4.9 µs: a bank of a few degrees.
    EXPECT_NEAR(untrimmedBank, 0.0, 4.0);
    EXPECT_GT(trimmedBank, untrimmedBank + 2.5);
}

// SYS_STATUS's battery voltage in the datagrams, in order: millivolts, 65535 unknown.
std::vector<uint16_t> batteryMillivolts(const Flown& f) {
    std::vector<uint16_t> out;
    for (const auto& datagram : f.telemetry) {
        MavlinkParser parser(mavlink::crcExtraOf);
        parser.begin(datagram.bytes.data(), datagram.bytes.size());
        if (parser.next() && parser.messageId() == mavlink::kSysStatus.id) {
            out.push_back(MavlinkPayload::readU16(parser.payload(), parser.payloadLength(), 14));
        }
    }
    return out;
}

// A 30° loiter in a 6 m/s wind and gusts of 2 m/s, the receiver 0.15 s late with 0.5 m of
// scatter, falling silent for 10 s in the turn.
constexpr const char* kOutageInATurn = R"(
start airborne speed=18 height=250 ground=120 heading=0 lat=52.0 lon=4.5
rc 0 ch0=1500 ch1=1500 ch2=1560 ch3=1500 ch4=1000 ch5=1500
wind 0 speed=6 from=300
gusts 0 intensity=2
receiver 0 latency=0.15 noise=0.5
phase 0 straight
phase 6 roll-in
rc 6 ch0=1470 ch5=1470 ch1=1480
rc 7.6 ch0=1496 ch5=1496
phase 14 loiter
phase 18 outage
fault 18 /dev/spidev0.0 silent
phase 28 fixes-back
fault 28 /dev/spidev0.0 none
phase 31 settled
)";

// The aided estimate holds the bank through the outage on the speed it kept, and takes the
// fixes back without a swing; the described one, flying in its shadow, has lost the bank in
// the same turn, which shows the turn is one that needs aiding.
TEST_P(EndToEnd, TheAidedEstimateHoldsTheBankThroughAReceiverOutage) {
    const Flown f = fly(kOutageInATurn, 38.0, 3, "estimator = aided\n");
    ASSERT_FALSE(f.result.facts.programEnded) << f.programOutput;
    ASSERT_TRUE(f.result.estimators.computed);
    const auto errorsIn = [](const sim::RunSummary::EstimateErrors& e, const std::string& phase) {
        for (const auto& [name, errors] : e.byPhase) {
            if (name == phase) {
                return errors;
            }
        }
        ADD_FAILURE() << "no phase " << phase;
        return sim::RunSummary::Errors{};
    };
    const sim::RunSummary::Errors outage = errorsIn(f.result.estimators.aided, "outage");
    const sim::RunSummary::Errors settled = errorsIn(f.result.estimators.aided, "settled");
    const sim::RunSummary::Errors shadow = errorsIn(f.result.estimators.described, "outage");
    EXPECT_GT(outage.lines, 1000);
    EXPECT_GT(std::fabs(shadow.rollMean()), 10.0 * kDeg);
    EXPECT_LT(outage.rollWorst, 7.0 * kDeg);
    EXPECT_LT(settled.rollRms(), 3.0 * kDeg);
    EXPECT_LT(settled.rollWorst, 5.0 * kDeg);
    EXPECT_LT(settled.pitchRms(), 3.0 * kDeg);
}

constexpr const char* kBatterySettings =
    "battery_adc_channel = 2\n"
    "battery_volts_per_unit = 0.011\n"
    "telemetry = udp:127.0.0.1:14550\n"
    "telemetry_status_hz = 4\n";

// On the ground, motor off: the pack at 11.6 V, then at 10.2 V from 3 s on.
TEST_P(EndToEnd, ABatteryBelowItsThresholdIsSaidOnceAndSentToTheGroundStation) {
    const Flown f =
        fly("start ground height=120\n"
            "rc 0 ch2=1090 ch4=1000\n"
            "phase 0 bench\n"
            "battery 0 volts=11.6\n"
            "battery 3 volts=10.2\n",
            11.0, 3, kBatterySettings);
    ASSERT_FALSE(f.result.facts.programEnded) << f.programOutput;
    EXPECT_EQ(occurrences(f.programOutput, "Battery low: 10.2 V\n"), 1u) << f.programOutput;
    EXPECT_EQ(occurrences(f.programOutput, "Battery"), 1u) << f.programOutput;
    const std::vector<uint16_t> millivolts = batteryMillivolts(f);
    ASSERT_GT(millivolts.size(), 20u);
    EXPECT_NEAR(millivolts[4], 11600, 100);
    EXPECT_NEAR(millivolts.back(), 10200, 100);
}

// A battery channel that cannot be read: one line, the voltage unknown, the flight goes on.
TEST_P(EndToEnd, AnUnreadableBatteryChannelIsSaidOnceAndTheFlightGoesOn) {
    // The first generation's converter has channels 0 to 3; the second's file can be missing.
    const bool first = GetParam() == 1;
    const Flown f =
        fly(std::string("start ground height=120\nrc 0 ch2=1090 ch4=1000\n"
                        "phase 0 bench\n") +
                (first ? "" : "fault 0 /sys/kernel/rcio/adc/ch2 absent\n"),
            8.0, 3, std::string(kBatterySettings) + (first ? "battery_adc_channel = 4\n" : ""));
    ASSERT_FALSE(f.result.facts.programEnded) << f.programOutput;
    const std::string said =
        std::string("Battery monitor: channel ") + (first ? "4" : "2") + " unreadable\n";
    EXPECT_EQ(occurrences(f.programOutput, said), 1u) << f.programOutput;
    EXPECT_EQ(occurrences(f.programOutput, "Battery"), 1u) << f.programOutput;
    const std::vector<uint16_t> millivolts = batteryMillivolts(f);
    ASSERT_FALSE(millivolts.empty());
    for (uint16_t value : millivolts) {
        EXPECT_EQ(value, mavlink::kUnknownU16);
    }
    EXPECT_FALSE(controlBetween(f, 7.0, 8.0).empty());
}

// Every option at once, on the first 21 s of the described flight: the aided estimator, the
// burst receiver link, the battery monitor and signed telemetry, all from the run folder's
// settings file and key. What the options add must not cost what the described flight shows:
// the logs in their formats, the estimate on the truth, the law taking a knock out, and no
// word of a refused setting or key on the console.
TEST_P(EndToEnd, EveryOptionAtOnceFliesTheDescribedFlight) {
    const std::string settingsText = std::string(kBatterySettings) +
                                     "estimator = aided\n"
                                     "receiver_link = burst\n";
    keyText = std::string(64, 'a') + "\n";
    const Flown f = fly(std::string(kKnocks) + "battery 0 volts=12.0\n", 21.0, 3, settingsText);
    ASSERT_FALSE(f.result.facts.programEnded) << f.programOutput;
    expectLogFormats(f);
    for (const char* refused : {"Telemetry signing off", "Cannot write", "ignored", "keeping"}) {
        EXPECT_EQ(f.programOutput.find(refused), std::string::npos) << refused;
    }
    EXPECT_NE(f.result.summaryText.find("in use: aided"), std::string::npos)
        << f.result.summaryText;
    const std::string record =
        readFile((dir / kOutputFolderName / runFileName(kSettingsRecordFile, 1)).string());
    EXPECT_NE(record.find("receiver_link = burst"), std::string::npos) << record;

    const sim::RunSummary::Errors* level = phaseErrors(f, "level");
    ASSERT_NE(level, nullptr);
    EXPECT_GT(level->lines, 400);
    EXPECT_LT(level->rollRms(), 2.0 * kDeg);
    EXPECT_LT(level->pitchRms(), 2.0 * kDeg);
    const Recovery pitch = recovery(f.logs, kStabilisedPitchKnock, 3.5, false);
    std::cout << "stabilised pitch knock, every option on: " << pitch << "\n";
    EXPECT_GT(pitch.peakDeg, 15.0);
    EXPECT_GT(pitch.firstWithin2S, 0.0);
    EXPECT_LT(pitch.firstWithin2S, 3.0);

    // The 12 V pack, sagging under the motor's load.
    const std::vector<uint16_t> millivolts = batteryMillivolts(f);
    ASSERT_GT(millivolts.size(), 20u);
    EXPECT_GT(millivolts.back(), 10500);
    EXPECT_LT(millivolts.back(), 12100);

    // Every frame sent carries a signature block of our link, timestamps never going back
    // (the signatures themselves are checked against an outside reader in the telemetry
    // suite).
    if (!MavlinkSigning::available()) {
        GTEST_SKIP() << "this build cannot sign";
    }
    constexpr size_t kHeader = 10;
    constexpr size_t kChecksum = 2;
    uint64_t lastStamp = 0;
    size_t frames = 0;
    for (const auto& datagram : f.telemetry) {
        const std::vector<uint8_t>& b = datagram.bytes;
        for (size_t at = 0; at + kHeader <= b.size();) {
            ASSERT_EQ(b[at], 0xFD);
            ASSERT_EQ(b[at + 2] & 0x01, 0x01) << "an unsigned frame";
            const size_t block = at + kHeader + b[at + 1] + kChecksum;
            ASSERT_LE(block + MavlinkSigning::kSignatureBlock, b.size());
            EXPECT_EQ(b[block], MavlinkSigning::kOurLinkId);
            uint64_t stamp = 0;
            for (int i = 6; i >= 1; --i) {
                stamp = (stamp << 8) | b[block + i];
            }
            EXPECT_GE(stamp, lastStamp);
            lastStamp = stamp;
            ++frames;
            at = block + MavlinkSigning::kSignatureBlock;
        }
    }
    EXPECT_GT(frames, 100u);
}

INSTANTIATE_TEST_SUITE_P(Board, EndToEnd, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& board) {
                             return "generation" + std::to_string(board.param);
                         });
INSTANTIATE_TEST_SUITE_P(Board, EndToEndFailsafe, testing::Values(1),
                         [](const testing::TestParamInfo<int>& board) {
                             return "generation" + std::to_string(board.param);
                         });

}  // namespace
