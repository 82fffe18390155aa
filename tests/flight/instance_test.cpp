// One program per project directory: a second start beside a running one is refused before it
// touches any file, and the directory is free again once the running one has ended.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "flight/Startup.h"
#include "tests/flight/FlightFakes.h"
#include "tests/flight/FullBoard.h"

namespace {

using flighttest::FullBoard;
using flighttest::splitLines;
using flighttest::splitTabs;
using flighttest::TempProject;

void* runProgram(void* dir) {
    runHalvane(*static_cast<std::string*>(dir));
    return nullptr;
}

TEST(Instance, SecondStartBesideARunningOneIsRefused) {
    FullBoard full(2);
    TempProject project;
    std::string dir = project.path();
    const std::string attitudeLog = project.file("output/AHRS_output_1.txt");
    const std::string controlLog = project.file("output/Control_output_1.txt");

    testing::internal::CaptureStdout();
    pthread_t mainThread;
    ASSERT_EQ(platform::thread_create(&mainThread, nullptr, runProgram, &dir), 0);
    // Only a bound against a run that never gets going.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline &&
           (splitLines(TempProject::readFile(attitudeLog)).size() < 20 ||
            splitLines(TempProject::readFile(controlLog)).size() < 10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(splitLines(TempProject::readFile(controlLog)).size(), 10u);

    // The logs grow meanwhile, so only their names and the counter are compared.
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(project.file("output"))) {
            out.insert(entry.path().filename().string());
        }
        for (const auto& entry : std::filesystem::directory_iterator(project.path())) {
            out.insert(entry.path().filename().string());
        }
        return out;
    };
    const std::set<std::string> before = names();
    testing::internal::CaptureStderr();
    const int status = runHalvane(project.path());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(names(), before);
    EXPECT_EQ(project.read("counter.txt"), "1\n");

    full.board.stopThreads();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Halvane is already running in " + project.path() + " (process " +
                       std::to_string(::getpid()) + ")\n");
    for (const std::string& line : splitLines(out)) {
        EXPECT_NE(line, "2") << "the refused start took a run number";
    }

    // The running one's logs are whole and its own.
    auto lines = splitLines(TempProject::readFile(attitudeLog));
    ASSERT_GE(lines.size(), 20u);
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(splitTabs(lines[i]).size(), 33u) << lines[i];
    }
    for (const std::string& line : splitLines(TempProject::readFile(controlLog))) {
        ASSERT_EQ(splitTabs(line).size(), 12u) << line;
    }

    // Ended, it leaves the directory to the next start.
    full.board.addProcess({"ap-timer"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runHalvane(project.path()), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2\n");
}

}  // namespace
