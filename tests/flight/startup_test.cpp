#include "flight/Startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "drivers/common/LSM9DS1.h"
#include "drivers/common/MPU9250.h"
#include "flight/FlightDevices.h"
#include "flight/ThreadNames.h"
#include "flight/estimator/AttitudeReplay.h"
#include "flight/settings/Settings.h"
#include "flight/state/FlightState.h"
#include "tests/flight/FlightFakes.h"
#include "tests/flight/FullBoard.h"

namespace {

using flighttest::FullBoard;
using flighttest::splitLines;
using flighttest::splitTabs;
using flighttest::TempProject;

// Written out, not taken from the run files' layout, so that a change of the header there is
// seen here.
const std::string kHeader =
    "time ROLL PITCH YAW | p q r(calibrated) | ax ay az | gx gy gz | mx my mz | ax2 ay2 az2 | "
    "gx2 gy2 gz2 | mx2 my2 mz2 | barometer | lat long l_acc h_ell h_msa h_acc\n";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The start-up up to its return; threads it started are stopped before the output is taken.
Outcome start(const TempProject& project, sim::VirtualBoard& board) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runHalvane(project.path());
    board.stopThreads();
    Outcome o{status, "", ""};
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

bool touchedSpi(sim::VirtualBoard& board) {
    return board.record().count(sim::Access::Kind::SpiTransfer) != 0;
}

// The outside autopilot stops the start-up right after the run files are written, so these
// cases see the run numbering and the header and nothing else.
TEST(Startup, NumbersTheRunAndWritesTheHeader) {
    struct Case {
        const char* counter;  // nullptr: no counter file
        std::vector<std::string> existingLogs;
        int run;
    } cases[] = {
        {nullptr, {}, 1},
        {"41\n", {}, 42},
        {"not a number\n", {}, 1},
        {"2147483647\n", {}, 1},
        // Logs of an earlier run are never emptied: the number moves on past them.
        {"41\n", {"AHRS_output_42.txt", "Control_output_43.txt"}, 44},
        {"2147483647\n", {"AHRS_output_1.txt"}, 2},
    };
    for (const Case& c : cases) {
        FullBoard full(2);
        full.board.addProcess({"ArduPlane", "ap-timer"});
        TempProject project;
        if (c.counter != nullptr) {
            project.write("counter.txt", c.counter);
        }
        for (const std::string& log : c.existingLogs) {
            project.write("output/" + log, "earlier run\n");
        }
        Outcome o = start(project, full.board);
        SCOPED_TRACE(c.counter ? c.counter : "(no counter)");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, std::to_string(c.run) + "\n");
        EXPECT_EQ(o.err, "APM is running. Can't launch the example\n");
        EXPECT_EQ(project.read("counter.txt"), std::to_string(c.run) + "\n");
        EXPECT_EQ(project.read("output/AHRS_output_" + std::to_string(c.run) + ".txt"), kHeader);
        for (const std::string& log : c.existingLogs) {
            EXPECT_EQ(project.read("output/" + log), "earlier run\n");
        }
        EXPECT_FALSE(touchedSpi(full.board));
    }
}

TEST(Startup, NextStartTakesTheNextNumber) {
    FullBoard full(2);
    full.board.addProcess({"ap-timer"});
    TempProject project;
    EXPECT_EQ(start(project, full.board).out, "1\n");
    EXPECT_EQ(start(project, full.board).out, "2\n");
    EXPECT_EQ(project.read("counter.txt"), "2\n");
}

TEST(Startup, MissingOutputFolderIsCreated) {
    FullBoard full(2);
    full.board.addProcess({"ap-timer"});
    TempProject project(/*withOutputFolder=*/false);
    Outcome o = start(project, full.board);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(project.read("output/AHRS_output_1.txt"), kHeader);
}

TEST(Startup, UncreatableLogIsReportedOnce) {
    FullBoard full(2);
    full.board.addProcess({"ap-timer"});
    TempProject project(/*withOutputFolder=*/false);
    project.write("output", "a file where the folder should be");
    Outcome o = start(project, full.board);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "1\n");
    auto lines = splitLines(o.err);
    ASSERT_EQ(lines.size(), 2u) << o.err;
    EXPECT_EQ(lines[0], "Refused the output folder " + project.path() +
                            "output/: not a folder; this run keeps no logs");
    EXPECT_EQ(lines[1], "APM is running. Can't launch the example");
    EXPECT_EQ(project.read("counter.txt"), "1\n");
}

TEST(Startup, FailedProbeEndsTheStart) {
    struct Case {
        std::string absent;
        bool secondProbed;
    } cases[] = {{"/dev/spidev0.1", false}, {"/dev/spidev0.3", true}};
    for (const Case& c : cases) {
        FullBoard full(2);
        full.board.setFault(c.absent, sim::Fault::Absent);
        TempProject project;
        Outcome o = start(project, full.board);
        SCOPED_TRACE(c.absent);
        EXPECT_EQ(o.status, 1);
        auto lines = splitLines(o.out);
        ASSERT_GE(lines.size(), 4u) << o.out;
        EXPECT_EQ(lines[0], "1");
        EXPECT_EQ(lines[1], "Selected: MPU9250");
        EXPECT_EQ(lines[2], "Selected: LSM9DS1");
        EXPECT_EQ(lines.back(), "Sensor not enable");
        EXPECT_EQ(!full.board.record().spiTransfers("/dev/spidev0.3").empty() ||
                      c.absent == "/dev/spidev0.3",
                  c.secondProbed);
        EXPECT_TRUE(full.board.record().spiTransfers("/dev/spidev0.2").empty() || c.secondProbed);
        EXPECT_EQ(project.read("counter.txt"), "1\n");
        EXPECT_EQ(project.read("output/AHRS_output_1.txt"), kHeader);
        EXPECT_EQ(full.board.threadCount(), 0u);
    }
}

TEST(Startup, ThreadThatCannotBeCreatedFailsTheStart) {
    const char* messages[] = {"Error: Failed to create gps thread",
                              "Error: Failed to create barometer thread",
                              "Error: Failed to create control thread"};
    for (int nth = 1; nth <= 3; ++nth) {
        FullBoard full(2);
        full.board.failThreadCreation(nth);
        TempProject project;
        Outcome o = start(project, full.board);
        const std::string& out = o.out;
        SCOPED_TRACE(nth);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(out.find(std::string(messages[nth - 1]) + "\n"), std::string::npos) << out;
        for (int other = 0; other < 3; ++other) {
            if (other != nth - 1) {
                EXPECT_EQ(out.find(messages[other]), std::string::npos);
            }
        }
    }
}

TEST(Startup, FailingLedEndsTheStart) {
    for (int generation : {1, 2}) {
        FullBoard full(generation);
        full.board.setFault("/dev/mem", sim::Fault::Absent);
        TempProject project;
        Outcome o = start(project, full.board);
        SCOPED_TRACE(generation);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out.find("Sensor not enable"), std::string::npos);
        EXPECT_EQ(o.out.find("Beginning Gyro calibration"), std::string::npos);
        // The LED comes up before the control thread is created.
        EXPECT_FALSE(project.exists("output/Control_output_1.txt"));
    }
}

TEST(Startup, InertialSensorsByName) {
    sim::VirtualBoard board;
    board.install();
    testing::internal::CaptureStdout();
    auto mpu = get_inertial_sensor("mpu");
    auto lsm = get_inertial_sensor("lsm");
    auto none = get_inertial_sensor("MPU");
    auto longer = get_inertial_sensor("mpu ");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Selected: MPU9250\nSelected: LSM9DS1\n");
    EXPECT_NE(dynamic_cast<MPU9250*>(mpu.get()), nullptr);
    EXPECT_NE(dynamic_cast<LSM9DS1*>(lsm.get()), nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(longer, nullptr);
    EXPECT_EQ(board.record().all().size(), 0u);
}

// The whole program on a full board with the real clock: all four threads run until the test
// stops them. The attitude loop keeps default scheduling unless the settings ask for more.
struct FullRunCase {
    int generation;
    int attitudePriority;  // attitude_realtime_priority in the project's settings; 0: not set
    // Set: the satellite thread reads the receiver through the burst link, and telemetry and
    // the battery monitor, each with a thread of its own, are on.
    bool burstLinkAndOptionalThreads = false;
};

void PrintTo(const FullRunCase& c, std::ostream* os) {
    *os << "board " << c.generation << ", attitude priority " << c.attitudePriority
        << (c.burstLinkAndOptionalThreads ? ", burst link, telemetry and battery" : "");
}

// The names of this process's threads, as /proc shows them, each with how many bear it.
std::map<std::string, int> threadNames() {
    std::map<std::string, int> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) {
            ++names[name];
        }
    }
    return names;
}

std::string nameOf(pthread_t thread) {
    char name[16] = {};
    return ::pthread_getname_np(thread, name, sizeof name) == 0 ? name : "";
}

class FullRun : public testing::TestWithParam<FullRunCase> {};

struct RunArgs {
    std::string dir;
};

void* runProgram(void* raw) {
    auto* args = static_cast<RunArgs*>(raw);
    runHalvane(args->dir);
    return nullptr;
}

size_t lineCount(const std::string& path) {
    return splitLines(TempProject::readFile(path)).size();
}

TEST_P(FullRun, AllThreadsRunAndLog) {
    const int generation = GetParam().generation;
    const int attitudePriority = GetParam().attitudePriority;
    FullBoard full(generation, /*startPpm=*/true);
    full.board.world().update([](sim::WorldState& w) {
        w.gnss.latitudeDeg = 47.3769;
        w.gnss.longitudeDeg = 8.5417;
        w.gnss.heightMslM = 408.0;
        w.gnss.fixType = 3;
        w.rcChannelsUs[4] = 1800;
    });
    TempProject project;
    std::string conf;
    if (attitudePriority != 0) {
        conf += "attitude_realtime_priority = " + std::to_string(attitudePriority) + "\n";
    }
    if (GetParam().burstLinkAndOptionalThreads) {
        conf += "receiver_link = burst\ntelemetry = udp:127.0.0.1:14550\nbattery_adc_channel = 0\n";
    }
    if (!conf.empty()) {
        project.write("halvane.conf", conf);
    }
    RunArgs args{project.path()};
    const std::string attitudeLog = project.file("output/AHRS_output_1.txt");
    const std::string controlLog = project.file("output/Control_output_1.txt");

    testing::internal::CaptureStdout();
    pthread_t mainThread;
    ASSERT_EQ(platform::thread_create(&mainThread, nullptr, runProgram, &args), 0);
    // Generous bounds: they only stop a broken run from hanging the suite.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool fixLogged = false;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto lines = splitLines(TempProject::readFile(attitudeLog));
        for (size_t i = 1; i < lines.size() && !fixLogged; ++i) {
            auto fields = splitTabs(lines[i]);
            fixLogged = fields.size() == 33 && fields[27] != "0.000000";
        }
        if (fixLogged && lines.size() > 60 && lineCount(controlLog) > 20) {
            break;
        }
    }
    // Each worker named itself; the thread that runs the attitude loop kept the name it was
    // started with, here the test program's.
    const std::map<std::string, int> names = threadNames();
    const std::string attitudeThreadName = nameOf(mainThread);
    // Asked while the thread still runs: a thread that has been joined is no thread to ask.
    int policy = 0;
    sched_param param{};
    full.board.thread_getschedparam(mainThread, &policy, &param);
    full.board.stopThreads();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(fixLogged);
    const bool optional = GetParam().burstLinkAndOptionalThreads;
    for (const auto& [name, expected] :
         {std::pair{threadName::kSatellite, 1}, std::pair{threadName::kBarometer, 1},
          std::pair{threadName::kControl, 1}, std::pair{threadName::kTelemetry, optional ? 1 : 0},
          std::pair{threadName::kBattery, optional ? 1 : 0}}) {
        EXPECT_EQ(names.count(name) ? names.at(name) : 0, expected) << name;
    }
    std::ifstream processName("/proc/self/comm");
    std::string programName;
    std::getline(processName, programName);
    EXPECT_EQ(attitudeThreadName, programName);
    EXPECT_EQ(attitudeThreadName.rfind("halvane-", 0), std::string::npos);

    auto lines = splitLines(TempProject::readFile(attitudeLog));
    ASSERT_GT(lines.size(), 60u);
    EXPECT_EQ(lines[0] + "\n", kHeader);
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(splitTabs(lines[i]).size(), 33u) << lines[i];
    }
    auto controlLines = splitLines(TempProject::readFile(controlLog));
    ASSERT_GT(controlLines.size(), 20u);
    EXPECT_EQ(splitTabs(controlLines[1]).size(), 12u);

    // The main thread's lines in their order, the others' somewhere among them.
    std::vector<std::string> mainLines = {"1", "Selected: MPU9250", "Selected: LSM9DS1",
                                          "Beginning Gyro calibration..."};
    auto consoleLines = splitLines(out);
    size_t next = 0;
    for (const std::string& line : consoleLines) {
        if (next < mainLines.size() && line == mainLines[next]) {
            ++next;
        }
    }
    EXPECT_EQ(next, mainLines.size()) << out;
    EXPECT_NE(out.find("\nOffsets are: "), std::string::npos);
    EXPECT_NE(out.find("Ublox test OK\n"), std::string::npos);
    EXPECT_NE(out.find("MOTOR OFF\n"), std::string::npos);
    EXPECT_NE(out.find("SCHED_FIFO OK\n"), std::string::npos);

    // Both paced threads, the main thread and the control thread (the one that asked for
    // real-time scheduling), take the least timer slack.
    auto slacks = full.board.timerSlackRequests();
    ASSERT_EQ(slacks.size(), 2u);
    EXPECT_EQ(slacks[0].nanoseconds, 1u);
    EXPECT_EQ(slacks[1].nanoseconds, 1u);
    int mainRequests = 0;
    int controlRequests = 0;
    for (const auto& request : slacks) {
        if (::pthread_equal(request.thread, mainThread)) {
            ++mainRequests;
            continue;
        }
        // Answered from the board's own record: the thread itself has ended.
        int policy = 0;
        sched_param param{};
        full.board.thread_getschedparam(request.thread, &policy, &param);
        controlRequests += policy == SCHED_FIFO ? 1 : 0;
    }
    EXPECT_EQ(mainRequests, 1);
    EXPECT_EQ(controlRequests, 1);

    // The attitude loop's thread asked for first-in-first-out scheduling at the set priority,
    // below the control thread's, or for nothing at all.
    const std::string announced =
        "Attitude loop on SCHED_FIFO at priority " + std::to_string(attitudePriority) + "\n";
    if (attitudePriority != 0) {
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(param.sched_priority, attitudePriority);
        EXPECT_NE(out.find(announced), std::string::npos) << out;
    } else {
        EXPECT_NE(policy, SCHED_FIFO);
        EXPECT_EQ(out.find("Attitude loop"), std::string::npos) << out;
    }

    if (generation == 2) {
        // Green: GPIO 27 low, 4 and 6 high.
        EXPECT_EQ(full.board.gpio().level(27), 0);
        EXPECT_EQ(full.board.gpio().level(4), 1);
        EXPECT_EQ(full.board.gpio().level(6), 1);
    } else {
        // The servo outputs at 50 Hz, the LED's green element lit, GPIO 4 still the PPM input.
        EXPECT_EQ(full.board.io1().pwmChip->prescale(), 119);
        EXPECT_FALSE(full.board.gpio().isOutput(4));
        EXPECT_TRUE(full.board.io1().pwmChip->output(1).fullyOff);
        EXPECT_FALSE(full.board.io1().pwmChip->output(2).fullyOff);
        EXPECT_NEAR(full.board.servoPulseUs(6), 1090.0, 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, FullRun,
                         testing::Values(FullRunCase{1, 0}, FullRunCase{2, 0}, FullRunCase{1, 40},
                                         FullRunCase{2, 0, true}));

// With `estimator = aided` in the settings file the program logs the aided estimate: in a
// steady coordinated turn (after the gyroscope calibration at rest) the log replays onto the
// aided estimator and not onto the described one, which levels itself.
TEST(FullRunAided, TheSettingsFileChoosesTheAidedEstimate) {
    FullBoard full(2);
    const double bank = 0.35;
    const double speed = 16.0;
    const double omega = 9.80665 * std::tan(bank) / speed;
    full.board.world().update([](sim::WorldState& w) {
        w.gnss.latitudeDeg = 47.0;
        w.gnss.longitudeDeg = 8.0;
        w.gnss.heightMslM = 400.0;
        w.gnss.fixType = 3;
        w.gnss.statusFlags = 0x0D;
    });
    TempProject project;
    project.write("halvane.conf", "estimator = aided\n");
    RunArgs args{project.path()};
    const std::string attitudeLog = project.file("output/AHRS_output_1.txt");

    testing::internal::CaptureStdout();
    pthread_t mainThread;
    ASSERT_EQ(platform::thread_create(&mainThread, nullptr, runProgram, &args), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto started = deadline;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t lines = lineCount(attitudeLog);
        const auto now = std::chrono::steady_clock::now();
        if (lines > 1 && started == deadline) {
            started = now;
        }
        if (started != deadline) {
            // The turn, once the calibration is over: rates, the pull of the turn on z only,
            // and the fixes going round the circle.
            const double t = std::chrono::duration<double>(now - started).count();
            full.board.world().update([&](sim::WorldState& w) {
                w.specificForce = {0.0, 0.0, 9.80665 / std::cos(bank)};
                w.angularRate = {0.0, omega * std::sin(bank), -omega * std::cos(bank)};
                const double radius = speed / omega;
                w.gnss.latitudeDeg = 47.0 + radius * std::sin(omega * t) / 111195.0;
                w.gnss.longitudeDeg = 8.0 + radius * (1.0 - std::cos(omega * t)) / 75838.0;
            });
        }
        if (lines > 390) {
            break;
        }
    }
    full.board.stopThreads();
    testing::internal::GetCapturedStdout();
    std::ostringstream ignored;
    loadSettings(TempProject().path(), ignored);

    std::vector<AttitudeReplay::Line> lines;
    const std::vector<std::string> text = splitLines(TempProject::readFile(attitudeLog));
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const std::vector<std::string> fields = splitTabs(text[i]);
        ASSERT_EQ(fields.size(), AttitudeReplay::kColumns);
        AttitudeReplay::Line line{};
        for (size_t c = 0; c < fields.size(); ++c) {
            line[c] = std::stod(fields[c]);
        }
        lines.push_back(line);
    }
    ASSERT_GT(lines.size(), 380u);
    AidedTuning aided;
    AidedTuning described;
    described.aid = false;
    const auto flown = AttitudeReplay::run(lines, aided);
    const auto plain = AttitudeReplay::run(lines, described);
    double aidedGap = 0.0;
    double plainGap = 0.0;
    for (size_t i = 0; i < lines.size(); ++i) {
        aidedGap = std::max(aidedGap, std::fabs(flown[i].roll - lines[i][AttitudeReplay::kRoll]));
        plainGap = std::max(plainGap, std::fabs(plain[i].roll - lines[i][AttitudeReplay::kRoll]));
    }
    EXPECT_LT(aidedGap, 1e-3);
    EXPECT_GT(plainGap, 1e-2);
}

// An output that fails in the control thread shows Red, whether it comes before or after the
// start-up lights the LED Green.
TEST(FullRunWithFault, OutputFailureIsNotHiddenByGreen) {
    FullBoard full(2);
    full.board.setFault("/sys/class/pwm/pwmchip0/export", sim::Fault::RefuseWrites);
    TempProject project;
    RunArgs args{project.path()};
    const std::string controlLog = project.file("output/Control_output_1.txt");
    testing::internal::CaptureStdout();
    pthread_t mainThread;
    ASSERT_EQ(platform::thread_create(&mainThread, nullptr, runProgram, &args), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && lineCount(controlLog) < 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    full.board.stopThreads();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can't init channel 0\n"), std::string::npos) << out;
    EXPECT_GE(lineCount(controlLog), 5u);
    // Red: GPIO 4 low, 27 and 6 high.
    EXPECT_EQ(full.board.gpio().level(4), 0);
    EXPECT_EQ(full.board.gpio().level(27), 1);
    EXPECT_EQ(full.board.gpio().level(6), 1);
}

}  // namespace
