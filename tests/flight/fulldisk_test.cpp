// A full disk under the output folder, played through the board's fault on the folder's real
// path: a write fills the log's last, partly used block and comes back short, the next fails.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "flight/Startup.h"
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

// The whole program meets a disk that fills up in flight and frees up again: it runs on,
// both logs hold whole lines only, and the next start takes the next number.
TEST(FullDisk, ProgramRunsOnWithWholeLinesAndASoundCounter) {
    TempProject project;
    project.write("counter.txt", "6\n");
    project.write("output/AHRS_output_7.txt", "an earlier run\n");
    const std::string attitudeLog = project.file("output/AHRS_output_8.txt");
    const std::string controlLog = project.file("output/Control_output_8.txt");
    const std::string header = kAttitudeLogHeader;
    {
        FullBoard full(2);
        RunArgs args{project.path()};
        testing::internal::CaptureStdout();
        pthread_t mainThread{};
        const bool started = platform::thread_create(&mainThread, nullptr, runProgram, &args) == 0;
        const bool flying = started && waitForLines(attitudeLog, 20);
        full.board.setFault(project.file("output/"), sim::Fault::RefuseWrites, ENOSPC);
        // Time for many refused lines of both loops. Lines still fill the last block.
        const size_t stuck = TempProject::readFile(controlLog).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t stuckAfter = TempProject::readFile(controlLog).size();
        full.board.setFault(project.file("output/"), sim::Fault::None);
        const size_t before = splitLines(TempProject::readFile(attitudeLog)).size();
        const bool ranOn = flying && waitForLines(attitudeLog, before + 20);
        full.board.stopThreads();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(flying);
        EXPECT_LE(stuckAfter, (stuck / 4096 + 1) * 4096) << "the control log grew on a full disk";
        EXPECT_TRUE(ranOn) << "the attitude loop did not run on";
    }
    EXPECT_GE(expectWholeLines(TempProject::readFile(attitudeLog), 33, header), 40u);
    EXPECT_GE(expectWholeLines(TempProject::readFile(controlLog), 12), 1u);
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
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "9\n");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(project.read("counter.txt"), "9\n");
    EXPECT_EQ(project.read("output/AHRS_output_9.txt"), "");
    EXPECT_GE(expectWholeLines(TempProject::readFile(attitudeLog), 33, header), 40u);
}

}  // namespace
