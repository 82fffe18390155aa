// The harness end to end with a stand-in program: a few seconds of real time each, so only
// what the harness itself must get right is checked, never how fast anything ran.
#include "sim/app/SimHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "flight/logging/RunFileLayout.h"
#include "platform/Platform.h"
#include "sim/airframe/ScenarioParser.h"
#include "sim/app/RunLogs.h"

namespace sim {
namespace {

constexpr const char* kImuFile = "/sys/test/imu";

// Stands in for the flight program: numbers the run, refuses to start without its sensor,
// then logs attitude lines with the board's rates at about 130 a second and control lines,
// and holds the elevator output 50 µs down. Where the program logs the fix's accuracies it logs
// the fix's time of week and its own steady clock, so that a test can tell how old a fix was.
struct StandIn {
    VirtualBoard* board = nullptr;
    std::atomic<int> elevatorUs{0};
    int takesRun = 0;  // the run number it takes; 0: the counter's next

    int run(const std::string& dir, const std::function<void(int)>& numbered) {
        int number = 0;
        std::ifstream(dir + "counter.txt") >> number;
        number = takesRun != 0 ? takesRun : number + 1;
        std::ofstream(dir + "counter.txt") << number << "\n";
        numbered(number);
        const std::string attitude = dir + "output/AHRS_output_" + std::to_string(number) + ".txt";
        const std::string control =
            dir + "output/Control_output_" + std::to_string(number) + ".txt";
        std::ofstream(attitude) << kAttitudeLogHeader << "\n";
        const int fd = platform::open(kImuFile, O_RDONLY, 0);
        if (fd < 0) {
            std::puts("Sensor not enable");
            return 1;
        }
        platform::close(fd);
        elevatorUs.store(1550);
        double tsum = 0.0;
        for (int pass = 0;; ++pass) {
            const WorldState w = board->world().snapshot();
            std::ofstream a(attitude, std::ios::app);
            char line[600];
            int n = std::snprintf(line, sizeof line, "%f", tsum);
            for (int c = 1; c < RunLogs::kAttitudeColumns; ++c) {
                double v = 0.0;
                if (c == RunLogs::kGyrX)
                    v = w.angularRate.x;
                if (c == RunLogs::kGyrX + 1)
                    v = w.angularRate.y;
                if (c == RunLogs::kGyrX + 2)
                    v = w.angularRate.z;
                if (c == RunLogs::kPressure)
                    v = w.pressureMbar;
                if (c == RunLogs::kLAcc)
                    v = w.gnss.timeOfWeekMs;
                if (c == RunLogs::kHAcc)
                    v = std::chrono::duration<double>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
                n += std::snprintf(line + n, sizeof line - n, "\t%f", v);
            }
            a << line << "\n";
            std::ofstream(control, std::ios::app)
                << "0.0000\t" << w.rcChannelsUs[2] << "\t1500\t0.0000\t0.0000\t1500\t1500\t1500\t"
                << w.rcChannelsUs[4] << "\t1500\t1500\t1700\n";
            platform::usleep(7692);
            tsum += 0.007692;
        }
    }
};

class SimHarnessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("halvane-sim-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    SimResult fly(const std::string& text, double seconds) {
        Scenario scenario;
        std::string error;
        EXPECT_TRUE(ScenarioParser::parseText(text, "t.scn", scenario, error)) << error;
        SimOptions options;
        options.runDir = dir.string();
        options.durationS = seconds;
        options.progressEveryS = 1.0;
        SimWiring wiring;
        wiring.makeBoard = [this](int, uint32_t) {
            auto board = std::make_unique<VirtualBoard>();
            board->addTextFile(kImuFile, "1");
            standIn.board = board.get();
            return board;
        };
        wiring.program = [this](const std::string& d, const std::function<void(int)>& numbered) {
            return standIn.run(d, numbered);
        };
        wiring.readServos = [this](VirtualBoard&) {
            // No pulses at all until the stand-in has its outputs up.
            const int e = standIn.elevatorUs.load();
            return e > 0 ? Airframe::Pulses{double(e), 1500, 1500, 1500, 0, 0, 1516}
                         : Airframe::Pulses{};
        };
        wiring.stopSignal = &stopSignal;
        std::ostringstream progress;
        SimResult r = SimHarness(options, scenario, wiring).run(progress);
        progressText = progress.str();
        return r;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(dir / name);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir;
    StandIn standIn;
    std::string progressText;
    std::atomic<int> stopSignal{0};
};

TEST_F(SimHarnessTest, FliesTheAirframeOnTheProgramsOutputsAndSumsUp) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "counter.txt") << "41\n";
    const SimResult r =
        fly("start airborne speed=16 height=300 ground=100\n"
            "rc 0 ch2=1516 ch4=1900\n"
            "rc 1 ch4=1000\n"
            "phase 0 cruise\n"
            "disturb 1 roll-rate=200\n",
            2.5);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.facts.programEnded);
    EXPECT_EQ(r.facts.attitudeLog, dir.string() + "/output/AHRS_output_42.txt");

    RunLogs logs;
    ASSERT_TRUE(logs.readAttitude(r.facts.attitudeLog));
    ASSERT_TRUE(logs.readControl(r.facts.controlLog));
    ASSERT_TRUE(logs.readTruth(dir.string() + "/output/Truth_output_42.txt"));
    ASSERT_GT(logs.attitude.size(), 10u);
    ASSERT_GT(logs.truth.size(), 100u);
    EXPECT_EQ(r.summary.attitude.lines, static_cast<long>(logs.attitude.size()));
    EXPECT_EQ(r.summary.controlLines, static_cast<long>(logs.control.size()));

    // The elevator pulse reached the airframe: trailing edge down, nose going down.
    std::ifstream truth(dir / "output/Truth_output_42.txt");
    std::string header;
    std::getline(truth, header);
    EXPECT_EQ(header.rfind("time\troll\tpitch\tyaw\tp\tq\tr\t", 0), 0u);
    EXPECT_LT(logs.truth.back().pitch, logs.truth.front().pitch - 0.1);
    // The knock at 1 s shows in the rates the program logged, and the summary lines the
    // program's time up with the truth so the knock falls at 1 s.
    EXPECT_TRUE(r.summary.offsetFromRates);
    int knocked = 0;
    for (const auto& row : logs.attitude) {
        const double t = row[RunLogs::kTsum] + r.summary.truthOffsetS;
        if (t > 1.002 && t < 1.03) {
            EXPECT_GT(row[RunLogs::kGyrX], 1.0) << t;
            ++knocked;
        }
        if (t < 0.95) {
            EXPECT_LT(std::fabs(row[RunLogs::kGyrX]), 0.05) << t;
        }
    }
    EXPECT_GE(knocked, 2);
    // The sticks reached the board's RC channels: the mode switch went down at 1 s.
    EXPECT_EQ(logs.control.front()[RunLogs::kCtlRc4], 1900);
    EXPECT_EQ(logs.control.back()[RunLogs::kCtlRc4], 1000);
    EXPECT_EQ(logs.control.back()[RunLogs::kCtlRc2], 1516);

    EXPECT_NE(progressText.find("cruise"), std::string::npos) << progressText;
    EXPECT_NE(r.summaryText.find("output/AHRS_output_42.txt"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "output/Summary_42.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "output/Sim_run_42.txt"));
}

// The scenario's weather moves the airframe, and its receiver statements delay what the board's
// receiver sees from the moment they take over.
TEST_F(SimHarnessTest, TheScenariosWindAndReceiverReachTheWorld) {
    const SimResult r =
        fly("start airborne speed=16 height=300 ground=100 heading=0\n"
            "wind 0 speed=5 from=270\n"
            "receiver 0 latency=0 noise=0\n"
            "receiver 1.5 latency=0.5 noise=0\n"
            "rc 0 ch2=1516\n"
            "phase 0 cruise\n",
            3.0);
    ASSERT_TRUE(r.ok) << r.error;

    // Northbound through air that moves east at 5 m/s: the nose stays north, the aircraft
    // drifts east.
    std::ifstream truth(r.facts.truthLog);
    std::string line;
    std::getline(truth, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(truth, line)) {
        std::istringstream fields(line);
        std::vector<double> row(17);
        for (double& v : row) {
            fields >> v;
        }
        rows.push_back(row);
    }
    ASSERT_GT(rows.size(), 100u);
    constexpr int kTime = 0, kLongitude = 11, kAirspeed = 14, kHeading = 16;
    constexpr double kMetresPerDegreeEast = 6371000.0 * 0.615661475 * 3.14159265358979 / 180.0;
    const double east = (rows.back()[kLongitude] - rows.front()[kLongitude]) * kMetresPerDegreeEast;
    const double seconds = rows.back()[kTime] - rows.front()[kTime];
    EXPECT_NEAR(east / seconds, 5.0, 0.2);
    EXPECT_NEAR(rows.front()[kAirspeed], 16.0, 0.1);
    for (const auto& row : rows) {
        EXPECT_LT(std::min(row[kHeading], 360.0 - row[kHeading]), 0.5) << row[kTime];
    }

    // The age of each fix the program read, up to a constant (the program's clock and the
    // fix's time of week start apart): 0.5 s more once the slower receiver takes over. The
    // program's first fix, still from the ideal receiver, says when on the run's clock it
    // began; while the slower receiver takes over, the fixes stand still for half a second.
    constexpr double kStartTimeOfWeekS = 345600.0;  // where the airframe starts its clock
    RunLogs logs;
    ASSERT_TRUE(logs.readAttitude(r.facts.attitudeLog));
    std::vector<double> before;
    std::vector<double> after;
    const double firstClock = logs.attitude.front()[RunLogs::kHAcc];
    const double firstRunTime = logs.attitude.front()[RunLogs::kLAcc] / 1000.0 - kStartTimeOfWeekS;
    for (const auto& row : logs.attitude) {
        const double runTime = row[RunLogs::kHAcc] - firstClock + firstRunTime;
        const double age = runTime - (row[RunLogs::kLAcc] / 1000.0 - kStartTimeOfWeekS);
        if (runTime < 1.4) {
            before.push_back(age);
        } else if (runTime > 2.1) {
            after.push_back(age);
        }
    }
    ASSERT_GT(before.size(), 20u);
    ASSERT_GT(after.size(), 20u);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_NEAR(before[before.size() / 2], 0.0, 0.02);
    EXPECT_NEAR(after[after.size() / 2], 0.5, 0.02);
}

TEST_F(SimHarnessTest, AFaultFromTheStartMeetsTheProgramsStartUp) {
    const SimResult r = fly(std::string("phase 0 bench\nfault 0 ") + kImuFile + " absent\n", 20.0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.facts.programEnded);
    EXPECT_EQ(r.facts.exitStatus, 1);
    EXPECT_LT(r.facts.durationS, 10.0);  // ended soon after the program, not after 20 s
    ASSERT_EQ(r.facts.faultsApplied.size(), 1u);
    EXPECT_NE(r.summaryText.find("program: ended with exit status 1"), std::string::npos);
    EXPECT_NE(r.summaryText.find(std::string("0.0 s: ") + kImuFile + " absent"), std::string::npos)
        << r.summaryText;
    // On the ground with no servo pulses the aircraft stayed put.
    RunLogs logs;
    ASSERT_TRUE(logs.readTruth(dir.string() + "/output/Truth_output_1.txt"));
    ASSERT_FALSE(logs.truth.empty());
    EXPECT_DOUBLE_EQ(logs.truth.back().pitch, 0.0);
}

// The run is the one the program took, not one the harness works out from the counter, and
// nothing an earlier run left under that number is written over.
TEST_F(SimHarnessTest, FilesAreNamedAfterTheProgramsRunAndNeverWrittenOver) {
    std::filesystem::create_directories(dir / "output");
    std::ofstream(dir / "counter.txt") << "1\n";
    for (const char* name : {"output/Truth_output_2.txt", "output/Summary_2.txt",
                             "output/Sim_run_2.txt", "output/Truth_output_9.txt"}) {
        std::ofstream(dir / name) << "an earlier run's\n";
    }
    standIn.takesRun = 7;
    const SimResult r = fly("phase 0 bench\n", 1.0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.facts.truthLog, dir.string() + "/output/Truth_output_7.txt");
    EXPECT_TRUE(std::filesystem::exists(dir / "output/Summary_7.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "output/Sim_run_7.txt"));
    EXPECT_EQ(read("output/Summary_2.txt"), "an earlier run's\n");
    EXPECT_EQ(read("output/Sim_run_2.txt"), "an earlier run's\n");

    // A truth log already there under the program's number: the run does not take place.
    standIn.takesRun = 9;
    const SimResult refused = fly("phase 0 bench\n", 1.0);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("Truth_output_9.txt: File exists"), std::string::npos)
        << refused.error;
    EXPECT_EQ(read("output/Truth_output_9.txt"), "an earlier run's\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "output/Summary_9.txt"));
}

// A stop signal ends the run early and in order: the summary and the run record say so.
TEST_F(SimHarnessTest, StopSignalEndsTheRunWithItsSummary) {
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stopSignal.store(SIGTERM);
    });
    const SimResult r = fly("phase 0 bench\n", 60.0);
    stopper.join();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.facts.stoppedBySignal, SIGTERM);
    EXPECT_LT(r.facts.durationS, 30.0);
    EXPECT_NE(r.summaryText.find("run: stopped by SIGTERM after "), std::string::npos)
        << r.summaryText;
    EXPECT_EQ(read("output/Summary_1.txt"), r.summaryText);
    EXPECT_NE(read("output/Sim_run_1.txt").find("\nstopped_by\tSIGTERM\n"), std::string::npos);
    RunLogs logs;
    ASSERT_TRUE(logs.readTruth(dir.string() + "/output/Truth_output_1.txt"));
    EXPECT_EQ(logs.skippedLines, 0);
    EXPECT_GT(logs.truth.size(), 100u);
    const std::string truth = read("output/Truth_output_1.txt");
    EXPECT_EQ(truth.back(), '\n');
}

}  // namespace
}  // namespace sim
