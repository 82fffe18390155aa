// A full disk under the output folder, played through the board's fault on the folder's real
// path: a write fills the log's last, partly used block and comes back short, the next fails.
#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "flight/Startup.h"
#include "flight/logging/LogLossRecord.h"
#include "flight/logging/LogStream.h"
#include "flight/logging/RunFileLayout.h"
#include "flight/state/FlightState.h"
#include "tests/flight/FlightFakes.h"
#include "tests/flight/FullBoard.h"

namespace {

using flighttest::FullBoard;
using flighttest::splitLines;
using flighttest::splitTabs;
using flighttest::TempProject;

// Whole lines of the given number of fields, each ending in a newline; the header first
// when one is given. Returns the number of value lines.
size_t expectWholeLines(const std::string& text, size_t fields, const std::string& header = "") {
    if (text.empty()) {
        return 0;
    }
    EXPECT_EQ(text.back(), '\n') << "a partial last line";
    auto lines = splitLines(text);
    size_t first = 0;
    if (!header.empty()) {
        EXPECT_EQ(lines[0], header);
        first = 1;
    }
    for (size_t i = first; i < lines.size(); ++i) {
        EXPECT_EQ(splitTabs(lines[i]).size(), fields) << "line " << i << ": " << lines[i];
    }
    return lines.size() - first;
}

// The part of a line that fitted is taken back, the stream reports the loss, and the next
// line after space comes back lands whole right after the last whole one.
TEST(FullDisk, LineThatDoesNotFitLeavesNothingBehind) {
    TempProject project;
    sim::VirtualBoard board;
    board.install();
    const std::string log = project.file("output/log.txt");
    const std::string lines(4000, 'a');
    LogStream stream;
    stream.open(log, std::ios::trunc);
    stream << lines.substr(0, 3999) << '\n';
    stream.close();
    ASSERT_FALSE(stream.fail());

    testing::internal::CaptureStdout();
    board.setFault(project.file("output/"), sim::Fault::RefuseWrites, ENOSPC);
    for (int attempt = 0; attempt < 3; ++attempt) {
        stream.open(log, std::ios::app);
        stream << std::string(299, 'b') << '\n' << std::flush;
        EXPECT_TRUE(stream.fail());
        stream.close();
        EXPECT_EQ(TempProject::readFile(log).size(), 4000u) << "attempt " << attempt;
    }
    board.setFault(project.file("output/"), sim::Fault::None);
    stream.open(log, std::ios::app);
    stream << "c\n" << std::flush;
    EXPECT_FALSE(stream.fail());
    stream.close();
    EXPECT_EQ(TempProject::readFile(log), lines.substr(0, 3999) + "\nc\n");
    // Three lost lines, one word of it; the stream knows no time here, so it says 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Cannot write " + log + ": No space left on device; lines from 0.0 s on are lost\n" +
                  "Writing " + log + " again from 0.0 s\n");
}

// A file the stream makes after the start gets the header the start-up's file has: one made
// again after the log was removed, and one whose header a full disk took.
TEST(FullDisk, EveryFileTheStreamMakesStartsWithItsHeader) {
    struct Case {
        const char* what;
        bool fullAtStart;
        bool removedInFlight;
        const char* expected;
        const char* console;
    } cases[] = {
        {"removed by hand between two lines", false, true, "h\n1.5 b\n", ""},
        {"the header lost to a full disk", true, false, "h\n1.0 a\n1.5 b\n",
         "Cannot write LOG: No space left on device; lines from 0.0 s on are lost\n"
         "Writing LOG again from 1.0 s\n"},
        {"both", true, true, "h\n1.5 b\n",
         "Cannot write LOG: No space left on device; lines from 0.0 s on are lost\n"
         "Writing LOG again from 1.0 s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempProject project;
        sim::VirtualBoard board;
        board.install();
        const std::string log = project.file("output/AHRS_output_1.txt");
        testing::internal::CaptureStdout();
        LogStream stream;
        stream.setHeader("h");
        if (c.fullAtStart) {
            board.setFault(project.file("output/"), sim::Fault::RefuseWrites, ENOSPC);
        }
        stream.open(log, std::ios::trunc);
        stream.close();
        board.setFault(project.file("output/"), sim::Fault::None);
        auto line = [&](const std::string& text, double time) {
            stream.open(log, std::ios::app);
            stream.writeLine(text.data(), text.size(), time);
            stream.close();
        };
        line("1.0 a\n", 1.0);
        if (c.removedInFlight) {
            ASSERT_EQ(::unlink(log.c_str()), 0);
        }
        line("1.5 b\n", 1.5);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(TempProject::readFile(log), c.expected);
        EXPECT_EQ(console, std::regex_replace(c.console, std::regex("LOG"), log));
    }
}

// The console said once when `log` began to lose lines and once when it was written again,
// and the times it gave are the log's own: the last line before the gap is older than the
// first lost one, and the first line after it is the one said to be written again.
void expectGapSaid(const std::string& console, const std::string& log, size_t skipLines) {
    SCOPED_TRACE(log);
    const std::regex lost("Cannot write " + log +
                          ": No space left on device; lines from ([0-9.]+) s on are lost\n");
    const std::regex again("Writing " + log + " again from ([0-9.]+) s\n");
    std::smatch lostMatch;
    std::smatch againMatch;
    ASSERT_TRUE(std::regex_search(console, lostMatch, lost)) << console;
    ASSERT_TRUE(std::regex_search(console, againMatch, again)) << console;
    EXPECT_EQ(std::distance(std::sregex_iterator(console.begin(), console.end(), lost),
                            std::sregex_iterator()),
              1);
    const double lostFrom = std::atof(lostMatch[1].str().c_str());
    const double againFrom = std::atof(againMatch[1].str().c_str());
    EXPECT_LT(lostFrom, againFrom);
    const auto lines = splitLines(TempProject::readFile(log));
    double before = -1.0;
    for (size_t i = skipLines; i < lines.size(); ++i) {
        const double time = std::atof(lines[i].c_str());
        if (time > lostFrom + 0.05) {
            EXPECT_LT(before, lostFrom + 0.05) << "a line from the lost stretch is in the log";
            EXPECT_NEAR(time, againFrom, 0.05 + 1e-9) << "the first line after the gap";
            return;
        }
        before = time;
    }
    ADD_FAILURE() << "no line after the gap";
}

struct RunArgs {
    std::string dir;
};

void* runProgram(void* raw) {
    runHalvane(static_cast<RunArgs*>(raw)->dir);
    return nullptr;
}

// Waits (on the real clock: the program runs for real) until the file has that many lines.
bool waitForLines(const std::string& path, size_t lines) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (splitLines(TempProject::readFile(path)).size() >= lines) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits (on the real clock, as a guard only) until the attitude loop's time sum passes `time`.
// Waits until both logs have begun to lose lines.
bool waitForLosses(size_t lossesBefore, const std::string& a, const std::string& b) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        bool lostA = false;
        bool lostB = false;
        for (const LogLoss& loss : LogLossRecord::since(lossesBefore)) {
            lostA = lostA || loss.path == a;
            lostB = lostB || loss.path == b;
        }
        if (lostA && lostB) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void waitForLogTime(double time) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (static_cast<double>(tsum) < time && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The whole program meets a disk that fills up in flight and frees up again: it runs on,
// both logs hold whole lines only, and the next start takes the next number.
TEST(FullDisk, ProgramRunsOnWithWholeLinesAndASoundCounter) {
    TempProject project;
    project.write("counter.txt", "6\n");
    project.write("output/AHRS_output_7.txt", "an earlier run\n");
    const std::string attitudeLog = project.file("output/AHRS_output_8.txt");
    const std::string controlLog = project.file("output/Control_output_8.txt");
    const std::string header = kAttitudeLogHeader;
    std::string console;
    {
        FullBoard full(2);
        RunArgs args{project.path()};
        testing::internal::CaptureStdout();
        pthread_t mainThread{};
        const bool started = platform::thread_create(&mainThread, nullptr, runProgram, &args) == 0;
        const bool flying = started && waitForLines(attitudeLog, 20);
        const size_t lossesBefore = LogLossRecord::count();
        full.board.setFault(project.file("output/"), sim::Fault::RefuseWrites, ENOSPC);
        // Time for many refused lines of both loops, counted on the logs' own clock: a slow
        // machine (the ARM build under emulation) may pass 300 ms of wall time with hardly a
        // pass, and the gap said on the console is in the logs' time. Lines still fill the
        // last block.
        const size_t stuck = TempProject::readFile(controlLog).size();
        // Both logs first fill their last, partly used block, however slow the machine.
        const bool losing = flying && waitForLosses(lossesBefore, attitudeLog, controlLog);
        waitForLogTime(static_cast<double>(tsum) + 0.3);
        const size_t stuckAfter = TempProject::readFile(controlLog).size();
        full.board.setFault(project.file("output/"), sim::Fault::None);
        const size_t before = splitLines(TempProject::readFile(attitudeLog)).size();
        const bool ranOn = flying && waitForLines(attitudeLog, before + 20);
        full.board.stopThreads();
        console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(flying);
        ASSERT_TRUE(losing) << "the logs never filled their last block";
        EXPECT_LE(stuckAfter, (stuck / 4096 + 1) * 4096) << "the control log grew on a full disk";
        EXPECT_TRUE(ranOn) << "the attitude loop did not run on";
    }
    EXPECT_GE(expectWholeLines(TempProject::readFile(attitudeLog), 33, header), 40u);
    EXPECT_GE(expectWholeLines(TempProject::readFile(controlLog), 12), 1u);
    expectGapSaid(console, attitudeLog, 1);
    expectGapSaid(console, controlLog, 0);
    EXPECT_EQ(project.read("counter.txt"), "8\n");
    EXPECT_EQ(project.read("output/AHRS_output_7.txt"), "an earlier run\n");

    // The next start, its disk full from the beginning: the number moves on, the header is
    // lost whole, the earlier logs stay as they were.
    FullBoard full(2);
    full.board.addProcess({"autopilot", "ap-timer"});  // ends the start-up after the run files
    full.board.setFault(project.file("output/"), sim::Fault::RefuseWrites, ENOSPC);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runHalvane(project.path()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "9\nCannot write " + project.file("output/AHRS_output_9.txt") +
                  ": No space left on device; lines from 0.0 s on are lost\n");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(project.read("counter.txt"), "9\n");
    EXPECT_EQ(project.read("output/AHRS_output_9.txt"), "");
    EXPECT_GE(expectWholeLines(TempProject::readFile(attitudeLog), 33, header), 40u);
}

}  // namespace
