/*
 * Runs the control loop pass by pass over fake receivers and outputs, and checks what it reads,
 * sends, publishes and logs; the last part drives the real output drivers on a virtual board and
 * measures the pulses. A case sets the attitude and the stick values, runs a pass, then compares
 * the sent widths with the same numbers in the log. The attitude, tsum, the settings and the gains
 * are shared by the whole program, so a test that changes them has to put them back for the tests
 * after it.
 */
#include "flight/loops/ControlLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <regex>
#include <sstream>

#include "flight/loops/Stabilize.h"
#include "flight/settings/ControlGains.h"
#include "flight/settings/Settings.h"
#include "flight/state/FlightState.h"
#include "sim/board/VirtualBoard.h"
#include "tests/flight/FlightFakes.h"
#include "tests/flight/FullBoard.h"

namespace {

using flighttest::FakeLed;
using flighttest::FakeRCInput;
using flighttest::FakeRCOutput;
using flighttest::FullBoard;
using flighttest::TempProject;
using Call = FakeRCOutput::Call;

// Values left out are zero, so an empty one is level and at rest. The order is that of the braces
// in the cases: roll, pitch, p, q.
struct Attitude {
    float roll = 0, pitch = 0, p = 0, q = 0;
};

// Holds one loop over fakes, with the sticks at distinct values so that a swapped channel shows up
// as a wrong width. The mode switch on channel 4 starts at 1000, unstabilised; a test that wants
// corrections raises it to 1500 or more.
class ControlPass : public testing::Test {
  protected:
    // The board and its clock are in place before the loop is built, so the pause at the end of a
    // pass runs on virtual time and is recorded.
    void SetUp() override {
        board.install();
        board.useVirtualClock();
        auto in = std::make_unique<FakeRCInput>();
        auto out = std::make_unique<FakeRCOutput>();
        // Taken before the fakes are moved into the loop. The move hands over ownership and leaves
        // the objects where they are, so these pointers stay good as long as the loop lives.
        rcin = in.get();
        rcout = out.get();
        rcin->values = {{0, 1400}, {1, 1600}, {2, 1090}, {3, 1700}, {4, 1000}, {5, 1300}};
        loop = std::make_unique<ControlLoop>(std::move(in), std::move(out), logPath(), status);
        setAttitude({});
        // The first value of each log line comes from this variable, which would otherwise carry
        // over from an earlier test.
        tsum = 0.0f;
    }
    // The attitude lives outside the fixture, so a test that leaves a roll or pitch behind would
    // add corrections to the next one.
    void TearDown() override { setAttitude({}); }

    // Writes the flight state's own variables, which the loop takes its attitude from; the loop
    // has no setter to go through.
    static void setAttitude(const Attitude& a) {
        roll = a.roll;
        pitch = a.pitch;
        p = a.p;
        q = a.q;
    }
    std::string logPath() const { return project.file("output/Control_output_7.txt"); }
    // Reads the file while the loop still has it in use, so a line must have reached the disk by
    // the time the pass that wrote it returns.
    std::vector<std::string> logLines() const {
        return flighttest::splitLines(TempProject::readFile(logPath()));
    }
    // Runs one pass and returns what outputs 0, 2 and 3 were sent.
    std::array<float, 3> runPass() {
        // The two lists are cleared so that they hold this pass alone. The last width per channel
        // is not cleared, and at() throws for an output that was not sent to yet.
        rcout->calls.clear();
        rcin->reads.clear();
        loop->pass();
        return {rcout->last.at(0), rcout->last.at(2), rcout->last.at(3)};
    }

    sim::VirtualBoard board;
    TempProject project;
    StatusLed status;
    FakeRCInput* rcin = nullptr;
    FakeRCOutput* rcout = nullptr;
    // Declared last and so destroyed first, while the status and the project directory it was
    // given still exist.
    std::unique_ptr<ControlLoop> loop;
};

TEST_F(ControlPass, ReadsEveryChannelWhereItIsUsed) {
    // Both modes must give the same reads in the same order: the loop reads the sticks for the
    // stabilised and the plain outputs alike, whichever it then sends.
    for (int modeSwitch : {1000, 2000}) {
        rcin->values[4] = modeSwitch;
        runPass();
        // Sixteen reads for six channels, because a channel is read anew at each place it is used.
        // Dropping or reordering a read shifts the places that the published record is indexed by.
        EXPECT_EQ(rcin->reads, (std::vector<int>{2, 2, 3, 3, 2, 1, 0, 5, 4, 4, 1, 0, 5, 1, 0, 5}))
            << modeSwitch;
        std::vector<int> sentTo;
        for (const Call& c : rcout->of("duty")) {
            sentTo.push_back(c.channel);
        }
        // The motor on output 6 goes first, then the pass-through on 1, then the three corrected
        // outputs.
        EXPECT_EQ(sentTo, (std::vector<int>{6, 1, 0, 2, 3}));
        // Channel 2 goes to output 6 and channel 3 to output 1, both without a correction.
        EXPECT_EQ(rcout->last.at(6), 1090.0f);
        EXPECT_EQ(rcout->last.at(1), 1700.0f);
        // The pause that ends the pass, in microseconds.
        EXPECT_EQ(board.record().sleeps().back(), 9500u);
    }
}

// A receiver whose every read gives a value of its own, 1000 + 10 × (the read's place in the
// pass) + the channel, but for the mode switch's two reads, which the case chooses.
class ScriptedRCInput : public RCInput {
  public:
    void initialize() override {}
    int read(int channel) override {
        // Counts the mode switch's reads too, so that a place here is the same as the index into
        // the record. The count is not reset, so one of these serves a single pass.
        const int place = reads++;
        if (channel == ControlLoop::kModeSwitchIn) {
            return place == ControlRecord::ModeLogged ? modeLogged : modeForChoice;
        }
        // The channel is the last digit and the place the two before it: 1075 is read 7, of
        // channel 5. A value found in the record or the log thus names the read it came from.
        return 1000 + 10 * place + channel;
    }
    int reads = 0;
    int modeLogged = 0;
    int modeForChoice = 0;
};

// The record keeps each of the sixteen reads apart, in order; the mode comes from the read
// taken for the choice, the log line is the record's, and the pass publishes it once.
TEST_F(ControlPass, PublishesOnceWhatItReadAndSent) {
    setAttitude({0.1f, 0.0f, 0.0f, 0.0f});
    tsum = 3.25f;
    struct Case {
        int modeLogged, modeForChoice;
        int stabilised;
    } cases[] = {{1000, 2000, 1}, {2000, 1000, 0}};
    // The two mode reads disagree in both cases, so a loop that chose by the logged read would get
    // stabilised wrong in each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modeForChoice);
        auto in = std::make_unique<ScriptedRCInput>();
        ScriptedRCInput* scripted = in.get();
        scripted->modeLogged = c.modeLogged;
        scripted->modeForChoice = c.modeForChoice;
        auto out = std::make_unique<FakeRCOutput>();
        FakeRCOutput* sent = out.get();
        const std::string scriptedLog =
            project.file("output/Control_output_" + std::to_string(c.modeForChoice) + ".txt");
        ControlLoop scriptedLoop(std::move(in), std::move(out), scriptedLog, status);
        // The record is shared by every loop in the program, so the count is compared with its
        // value just before the pass, not with zero.
        const uint32_t before = published.control.publications();
        scriptedLoop.pass();
        ControlRecord record;
        EXPECT_EQ(published.control.read(record), before + 1);
        EXPECT_EQ(scripted->reads, ControlRecord::kReads);

        // The channel expected at each place. The switch's two reads are left out of the loop
        // below, since their values are set by the case and do not follow the pattern.
        const int channels[ControlRecord::kReads] = {2, 2, 3, 3, 2, 1, 0, 5,
                                                     4, 4, 1, 0, 5, 1, 0, 5};
        for (int place = 0; place < ControlRecord::kReads; ++place) {
            if (channels[place] != ControlLoop::kModeSwitchIn) {
                EXPECT_EQ(record.rc[place], 1000 + 10 * place + channels[place]) << place;
            }
        }
        EXPECT_EQ(record.rc[ControlRecord::ModeLogged], c.modeLogged);
        EXPECT_EQ(record.stabilised, c.stabilised);
        const int rollShare = c.stabilised ? 10 + 5 : 0;  // roll 0.1: correction 10, half 5
        // The correction is worked out and recorded with the switch off as well; only its share in
        // the outputs is dropped.
        EXPECT_EQ(record.rollCorrection, 10);
        // The motor is sent read 0 of channel 2, 1002, while the command kept for the log is read
        // 1, 1012. Output A likewise is sent read 11, 1110, and logged from read 14, 1140. On a
        // real receiver the two are normally equal; here they differ so that a mix-up shows.
        EXPECT_EQ(record.sentUs[ControlLoop::kMotorOut], 1002);
        EXPECT_EQ(record.sentUs[ControlLoop::kPassThroughOut], 1023);
        EXPECT_EQ(record.sentUs[ControlLoop::kRollOutA], 1110 + rollShare);
        EXPECT_EQ(record.commandUs[ControlLoop::kRollOutA], 1140 + rollShare);
        EXPECT_EQ(record.commandUs[ControlLoop::kMotorOut], 1012);
        for (int output : {0, 1, 2, 3, 6}) {
            EXPECT_EQ(static_cast<float>(record.sentUs[output]), sent->last.at(output)) << output;
        }
        // The file is new for each case, so its first line is this pass. The sticks in it are
        // reads 1, 3, 6, 7 and 5, and the last three values are the commands for outputs 2, 3 and
        // 0.
        const std::string line = flighttest::splitLines(TempProject::readFile(scriptedLog)).at(0);
        EXPECT_EQ(line, "3.2500\t1012\t1033\t0.1000\t0.0000\t1060\t1075\t1051\t" +
                            std::to_string(c.modeLogged) + "\t" +
                            std::to_string(record.commandUs[2]) + "\t" +
                            std::to_string(record.commandUs[3]) + "\t" +
                            std::to_string(record.commandUs[0]));
    }
}

// With this attitude the pitch correction is 200 × 0.1 = 20, and the roll correction 100 × 0.1 −
// 35 × 0.1 = 6.5, cut to 6 with a half share of 3. That gives 1620, 1409 and 1303; 1499 and 1500
// pin the exact switching point.
TEST_F(ControlPass, ModeSwitchAbove1499Stabilises) {
    setAttitude({0.1f, 0.1f, 0.1f, 0.0f});
    struct Case {
        int modeSwitch;
        std::array<float, 3> outputs;  // 0, 2, 3
    } cases[] = {
        {1000, {1600, 1400, 1300}},
        {1499, {1600, 1400, 1300}},
        {1500, {1620, 1409, 1303}},
        {2000, {1620, 1409, 1303}},
    };
    for (const Case& c : cases) {
        rcin->values[4] = c.modeSwitch;
        EXPECT_EQ(runPass(), c.outputs) << c.modeSwitch;
    }
}

TEST_F(ControlPass, PitchCorrection) {
    rcin->values[4] = 1500;
    struct Case {
        float pitch, q;
        int throttle;
        int correction;
    } cases[] = {
        {0.0f, 0.0f, 1090, 0},
        {0.1f, 0.0f, 1090, 20},
        {0.1f, 0.0f, 1490, -19},  // -19.9999997 truncated toward zero
        {0.0f, 0.5f, 1090, 15},
    };
    for (const Case& c : cases) {
        setAttitude({0.0f, c.pitch, 0.0f, c.q});
        rcin->values[2] = c.throttle;
        auto outputs = runPass();
        EXPECT_EQ(outputs[0], 1600.0f + c.correction) << c.pitch << " " << c.q;
        EXPECT_EQ(rcout->last.at(6), static_cast<float>(c.throttle));
        // Field 11 of the log line is the command for output 0, so the log must agree with what
        // was sent.
        EXPECT_EQ(flighttest::splitTabs(logLines().back()).at(11),
                  std::to_string(1600 + c.correction));
    }
}

// Both roll outputs move with the correction c, by c + |c/2| and c - |c/2|.
TEST_F(ControlPass, RollCorrectionSplitsUnevenly) {
    rcin->values[4] = 1500;
    // For roll and p of 0.1 the correction is 6 and the half share 3: output A moves by 6 + 3 = 9
    // and output B by 6 − 3 = 3. With both negative it is −6, giving −3 and −9, since the half
    // share keeps its plus sign.
    struct Case {
        float roll, p;
        int outputA, outputB;  // added to channels 0 and 5
    } cases[] = {
        {0.1f, 0.1f, 9, 3},      {-0.1f, -0.1f, -3, -9},
        {0.05f, 0.0f, 7, 3},     {0.01f, 0.0f, 0, 0},  // 0.99999998 truncated
        {0.015f, 0.0f, 1, 1},                          // +1: no half share
        {-0.015f, 0.0f, -1, -1}, {0.0f, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        setAttitude({c.roll, 0.0f, c.p, 0.0f});
        auto outputs = runPass();
        EXPECT_EQ(outputs[1], 1400.0f + c.outputA) << c.roll << " " << c.p;
        EXPECT_EQ(outputs[2], 1300.0f + c.outputB) << c.roll << " " << c.p;
        EXPECT_EQ(outputs[0], 1600.0f);
        auto fields = flighttest::splitTabs(logLines().back());
        EXPECT_EQ(fields.at(9), std::to_string(1400 + c.outputA));
        EXPECT_EQ(fields.at(10), std::to_string(1300 + c.outputB));
    }
}

// The law's constants from the settings: the gains, a reversed servo, the board's mounting.
// Each case flies one stabilised pass from the same sticks and attitude (roll, pitch, p 0.1).
TEST_F(ControlPass, TheSettingsFitTheLawToTheAirframe) {
    struct Case {
        const char* settings;
        std::array<float, 3> outputs;  // 0, 2, 3 around sticks 1600, 1400, 1300
    } cases[] = {
        {"", {1620, 1409, 1303}},
        // The described numbers written out change nothing.
        {"pitch_gain_p = 200\npitch_gain_d = 30\nroll_gain_p = 100\nroll_gain_d = -35\n",
         {1620, 1409, 1303}},
        {"roll_gain_p = 0\nroll_gain_d = 0\n", {1620, 1400, 1300}},
        {"pitch_gain_p = 400\n", {1640, 1409, 1303}},
        // Roll 0.1 rad and p 0.1 rad/s: 100 × 0.1 − 300 × 0.1, a correction of −20.
        {"roll_gain_d = -300\n", {1620, 1390, 1270}},
        // A reversed servo gets its own correction negated; the others keep theirs.
        {"output_2_reversed = 1\n", {1620, 1391, 1303}},
        {"output_3_reversed = 1\n", {1620, 1409, 1297}},
        {"output_0_reversed = 1\n", {1580, 1409, 1303}},
        // The board rolled 0.1 rad (5.73°) right side down in the airframe: its roll of 0.1 is
        // level, and only the rate is corrected: −3.5, truncated to −3, its half share 1.
        {"level_roll_deg = 5.729577951308232\n", {1620, 1398, 1296}},
        {"level_pitch_deg = 5.729577951308232\n", {1600, 1409, 1303}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // A fresh directory for each case, so neither the settings nor the log of the case before
        // can be read by mistake.
        TempProject here;
        here.write("halvane.conf", c.settings);
        std::ostringstream errors;
        loadSettings(here.path(), errors);
        EXPECT_EQ(errors.str(), "");
        // Loading the file does not by itself change the gains that are flown; they are put in
        // their record as a separate step, before the pass.
        controlGains().put(ControlGains::of(settings()));
        auto in = std::make_unique<FakeRCInput>();
        in->values = rcin->values;
        // Copied from the fixture's sticks, with the switch moved just over the threshold so that
        // the corrections apply.
        in->values[4] = 1500;
        auto out = std::make_unique<FakeRCOutput>();
        FakeRCOutput& sent = *out;
        ControlLoop fitted(std::move(in), std::move(out), here.file("output/Control_output_1.txt"),
                           status);
        setAttitude({0.1f, 0.1f, 0.1f, 0.0f});
        fitted.pass();
        EXPECT_EQ((std::array<float, 3>{sent.last.at(0), sent.last.at(2), sent.last.at(3)}),
                  c.outputs);
        // The log shows the attitude as measured and the commands as sent.
        const auto fields = flighttest::splitTabs(
            flighttest::splitLines(here.read("output/Control_output_1.txt")).at(0));
        // Still 0.1 where a level offset is set: the offset goes into the law and not into the
        // logged attitude.
        EXPECT_EQ(fields.at(3), "0.1000");
        EXPECT_EQ(fields.at(4), "0.1000");
        EXPECT_EQ(fields.at(9), std::to_string(static_cast<int>(c.outputs[1])));
        EXPECT_EQ(fields.at(10), std::to_string(static_cast<int>(c.outputs[2])));
        EXPECT_EQ(fields.at(11), std::to_string(static_cast<int>(c.outputs[0])));
    }
    // Loading from an empty directory brings the defaults back, and the gains are put again from
    // them; otherwise the last case's level offset would stay for later tests.
    TempProject none;
    std::ostringstream errors;
    loadSettings(none.path(), errors);
    controlGains().put(ControlGains::of(settings()));
}

// The gains are read once a pass from their record: a set put between two passes flies the
// next one, whole.
TEST_F(ControlPass, GainsPutInFlightTakeEffectAtTheNextPass) {
    rcin->values[4] = 1500;
    setAttitude({0.1f, 0.1f, 0.1f, 0.0f});
    EXPECT_EQ(runPass(), (std::array<float, 3>{1620, 1409, 1303}));
    // In the order pitch P, pitch D, roll P, roll D. Pitch drops out, and roll gives 200 × 0.1 =
    // 20 with a half share of 10: 1400 + 30 and 1300 + 10.
    controlGains().put({0.0, 0.0, 200.0, 0.0});
    EXPECT_EQ(runPass(), (std::array<float, 3>{1600, 1430, 1310}));
    // Checks that the change works both ways, and leaves the default gains for the tests that
    // follow.
    controlGains().put(ControlGains::of(Settings()));
    EXPECT_EQ(runPass(), (std::array<float, 3>{1620, 1409, 1303}));
}

// Without a settings file the law flies the described constants.
TEST(ControlGainsDefaults, AreTheDescribedConstants) {
    // Built from a default Settings object rather than the loaded settings, so the result does not
    // depend on which tests ran before.
    const ControlGains::Gains described = ControlGains::of(Settings());
    EXPECT_EQ(described.pitchP, ControlLoop::pitchGainP);
    EXPECT_EQ(described.pitchD, ControlLoop::pitchGainD);
    EXPECT_EQ(described.rollP, ControlLoop::rollGainP);
    EXPECT_EQ(described.rollD, ControlLoop::rollGainD);
    const Settings defaults;
    EXPECT_EQ(defaults.levelRollDeg, 0.0);
    EXPECT_EQ(defaults.levelPitchDeg, 0.0);
    for (int output = 0; output < kOutputChannelCount; ++output) {
        EXPECT_EQ(defaults.outputReversed[output], 0) << output;
    }
}

// Converting a NaN or an out-of-range float to int is undefined in C++, so the loop must settle
// such values first. The NaN roll counts as no correction and leaves output 2 at its stick.
TEST_F(ControlPass, NonFiniteAttitudeGivesDefinedCommands) {
    rcin->values[4] = 1500;
    setAttitude({std::nanf(""), 1e30f, 0.0f, 0.0f});
    auto outputs = runPass();
    EXPECT_EQ(outputs[1], 1400.0f);
    EXPECT_EQ(outputs[0], 2100.0f);  // saturated, then held to the servo's range
}

TEST_F(ControlPass, LogLineHoldsTwelveValues) {
    rcin->values[4] = 1500;
    setAttitude({-0.12345f, 0.5f, 0.0f, 0.0f});
    tsum = 12.5f;
    loop->start();
    // Starting writes no heading: the first line in the file is the first pass.
    EXPECT_TRUE(logLines().empty());
    loop->pass();
    loop->pass();
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    // Roll −0.12345 gives −12.345, cut to −12 with a half share of 6: 1400 − 6 = 1394 and 1300 −
    // 18 = 1282. Pitch 0.5 gives 100, so output 0 gets 1700.
    EXPECT_EQ(lines[0],
              "12.5000\t1090\t1700\t-0.1235\t0.5000\t1400\t1300\t1600\t1500\t1394\t1282\t1700");
    for (const std::string& line : lines) {
        // Eleven tabs part twelve values, with none at the end of the line. The pattern below
        // fixes their kinds: one decimal, two whole numbers, two decimals, seven whole numbers.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 11);
        EXPECT_TRUE(std::regex_match(
            line, std::regex("-?[0-9]+\\.[0-9]{4}(\t-?[0-9]+){2}(\t-?[0-9]+\\.[0-9]{4}){2}"
                             "(\t-?[0-9]+){7}")))
            << line;
    }
}

TEST_F(ControlPass, StartBringsUpOutputsInOrder) {
    testing::internal::CaptureStdout();
    loop->start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MOTOR OFF\n");
    EXPECT_EQ(rcin->initializeCalls, 1);
    // Each step runs over the five outputs before the next begins, and the motor-off width is sent
    // only after output 6 is enabled. The frequencies go in channel order, unlike the other two
    // steps.
    EXPECT_EQ(rcout->calls, (std::vector<Call>{{"initialize", 0, 0},
                                               {"initialize", 1, 0},
                                               {"initialize", 6, 0},
                                               {"initialize", 2, 0},
                                               {"initialize", 3, 0},
                                               {"frequency", 0, 50},
                                               {"frequency", 1, 50},
                                               {"frequency", 2, 50},
                                               {"frequency", 3, 50},
                                               {"frequency", 6, 50},
                                               {"enable", 0, 0},
                                               {"enable", 1, 0},
                                               {"enable", 6, 0},
                                               {"enable", 2, 0},
                                               {"enable", 3, 0},
                                               {"duty", 6, 1090}}));
    EXPECT_FALSE(status.failed());
    EXPECT_TRUE(project.exists("output/Control_output_7.txt"));
    EXPECT_EQ(project.read("output/Control_output_7.txt"), "");
}

TEST_F(ControlPass, FailedOutputTurnsLedRedAndSkipsTheRest) {
    FakeLed led;
    status.light(led);
    // The number is the channel that fails, not a count of failures.
    rcout->failInitialize = 1;
    testing::internal::CaptureStdout();
    loop->start();
    testing::internal::GetCapturedStdout();
    std::vector<int> initialised, frequencies, enabled;
    for (const Call& c : rcout->of("initialize")) {
        initialised.push_back(c.channel);
    }
    for (const Call& c : rcout->of("frequency")) {
        frequencies.push_back(c.channel);
    }
    for (const Call& c : rcout->of("enable")) {
        enabled.push_back(c.channel);
    }
    // The failure on output 1 ends that step, so 6, 2 and 3 are not initialised, yet the frequency
    // and enable steps still go through their five outputs.
    EXPECT_EQ(initialised, (std::vector<int>{0, 1}));
    EXPECT_EQ(frequencies, (std::vector<int>{0, 1, 2, 3, 6}));
    EXPECT_EQ(enabled, (std::vector<int>{0, 1, 6, 2, 3}));
    EXPECT_EQ(led.colors, (std::vector<Colors>{Green, Red}));
    // The loop runs on and sends to every channel.
    runPass();
    EXPECT_EQ(rcout->of("duty").size(), 5u);

    // A new light and status for the second failure, because the first status has already failed
    // and could not show a change from green to red.
    FakeLed second;
    StatusLed again;
    again.light(second);
    auto in = std::make_unique<FakeRCInput>();
    auto out = std::make_unique<FakeRCOutput>();
    FakeRCOutput* failing = out.get();
    failing->failEnable = 6;
    ControlLoop other(std::move(in), std::move(out), logPath(), again);
    testing::internal::CaptureStdout();
    other.start();
    testing::internal::GetCapturedStdout();
    enabled.clear();
    for (const Call& c : failing->of("enable")) {
        enabled.push_back(c.channel);
    }
    // Output 6 is third in the order, so 2 and 3 are skipped. A failure in enabling ends its step
    // just as one in initialising does.
    EXPECT_EQ(enabled, (std::vector<int>{0, 1, 6}));
    EXPECT_EQ(second.colors, (std::vector<Colors>{Green, Red}));
}

// What the servos and the motor really get on each board: every width within 900 to 2100 µs,
// and a channel that brought nothing yet (0) gives no pulse rather than a width at the stop.
class OutputsOnTheBoard : public testing::TestWithParam<int> {
  protected:
    // Level and at rest whatever an earlier run of the program left in the flight state: the
    // cases add their own corrections.
    void SetUp() override { roll = pitch = p = q = 0.0f; }
};

TEST_P(OutputsOnTheBoard, WidthsStayWithinTheServoRange) {
    // Built before get_rcout() is called, so that the driver is asked for with this generation's
    // board in place.
    FullBoard full(GetParam());
    full.board.useVirtualClock();
    TempProject project;
    StatusLed status;
    auto in = std::make_unique<FakeRCInput>();
    // Stays good after the move below, and lets each case change the sticks of a loop that is
    // already running.
    FakeRCInput& rc = *in;
    ControlLoop loop(std::move(in), get_rcout(), project.file("output/Control_output_1.txt"),
                     status);
    testing::internal::CaptureStdout();
    loop.start();
    testing::internal::GetCapturedStdout();
    struct Case {
        const char* what;
        int ch0, ch1, ch2, ch5, modeSwitch;
        float roll;
        std::array<double, 4> pulses;  // outputs 6, 0, 2, 3
    } cases[] = {
        {"in range", 1500, 1234, 1090, 1300, 1000, 0.0f, {1090, 1234, 1500, 1300}},
        {"sticks past both ends", 2600, 700, 2500, 0, 1000, 0.0f, {2100, 900, 2100, 0}},
        {"no frame yet", 0, 0, 0, 0, 0, 0.0f, {0, 0, 0, 0}},
        // roll 10 rad: a correction of 1000, split 1500 and 500.
        {"correction past the top", 1500, 1500, 1090, 1500, 1900, 10.0f, {1090, 1500, 2100, 2000}},
        {"correction past the bottom",
         1500,
         1500,
         1090,
         1500,
         1900,
         -10.0f,
         {1090, 1500, 1000, 900}},
        {"correction on no pulse", 0, 1500, 1090, 1500, 1900, 10.0f, {1090, 1500, 0, 2000}},
    };
    // One loop flies the cases in turn, so a case that expects 0 also shows that the pulse of the
    // case before is stopped and not held.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rc.values = {{0, c.ch0}, {1, c.ch1}, {2, c.ch2}, {3, 1500}, {4, c.modeSwitch}, {5, c.ch5}};
        // In the case past the bottom, output 3 comes to 1500 − 1000 − 500 = 0 and is still held
        // at 900: no pulse follows from a receiver value of 0, not from a computed width of 0. In
        // the last case channel 0 is 0, and the correction of 1500 does not start a pulse.
        roll = c.roll;
        loop.pass();
        roll = 0.0f;
        const std::array<int, 4> outputs = {6, 0, 2, 3};
        for (size_t i = 0; i < outputs.size(); ++i) {
            // The first board's chip counts in steps of 4.9 µs at 50 Hz.
            EXPECT_NEAR(full.board.servoPulseUs(outputs[i]), c.pulses[i],
                        GetParam() == 1 ? 5 : 0.01)
                << "output " << outputs[i];
        }
    }
}

// Each output's range from the settings file; the motor-off width at the start goes through
// its output's range too.
TEST_P(OutputsOnTheBoard, RangesPerOutputFromTheSettings) {
    FullBoard full(GetParam());
    full.board.useVirtualClock();
    TempProject project;
    project.write("halvane.conf",
                  "output_0_max_us = 1800\noutput_2_min_us = 1200\noutput_6_min_us = 1100\n");
    std::ostringstream errors;
    loadSettings(project.path(), errors);
    EXPECT_EQ(errors.str(), "");
    StatusLed status;
    auto in = std::make_unique<FakeRCInput>();
    in->values = {{0, 1000}, {1, 2000}, {2, 1090}, {3, 2000}, {4, 1000}, {5, 1000}};
    // Built while the file's settings are loaded. The loop keeps the ranges it was built with,
    // which is why the defaults can be loaded again before it starts.
    ControlLoop loop(std::move(in), get_rcout(), project.file("output/Control_output_1.txt"),
                     status);
    TempProject none;
    loadSettings(none.path(), errors);  // the defaults again, for the tests after this one
    testing::internal::CaptureStdout();
    loop.start();
    testing::internal::GetCapturedStdout();
    const double step = GetParam() == 1 ? 5 : 0.01;
    // The motor-off width of 1090 is raised to this output's minimum of 1100 before the first
    // pass.
    EXPECT_NEAR(full.board.servoPulseUs(6), 1100, step);
    loop.pass();
    // Channel 1 at 2000 is cut to 1800 and channel 0 at 1000 raised to 1200. Outputs 3 and 1 have
    // no line in the file and pass 1000 and 2000 unchanged.
    EXPECT_NEAR(full.board.servoPulseUs(0), 1800, step);
    EXPECT_NEAR(full.board.servoPulseUs(2), 1200, step);
    EXPECT_NEAR(full.board.servoPulseUs(3), 1000, step);
    EXPECT_NEAR(full.board.servoPulseUs(1), 2000, step);
    EXPECT_NEAR(full.board.servoPulseUs(6), 1100, step);
    auto fields = flighttest::splitTabs(
        flighttest::splitLines(project.read("output/Control_output_1.txt")).back());
    EXPECT_EQ(fields.at(9), "1200");  // the log shows the width sent
    EXPECT_EQ(fields.at(11), "1800");
}

// The parameter is the board's generation; it also picks the tolerance, as the first one's pulses
// come in coarser steps.
INSTANTIATE_TEST_SUITE_P(BothGenerations, OutputsOnTheBoard, testing::Values(1, 2));

TEST(Sign, OfInt) {
    EXPECT_EQ(sgn<int>(5), 1);
    EXPECT_EQ(sgn<int>(-3), -1);
    EXPECT_EQ(sgn<int>(0), 0);
    // The lowest int has no positive counterpart, so a sign worked out by negating the value or
    // taking its absolute value would overflow here.
    EXPECT_EQ(sgn<int>(INT_MIN), -1);
}

}  // namespace
