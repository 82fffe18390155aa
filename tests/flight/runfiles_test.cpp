/*
 * Checks how a run gets its number and file names: the counter is read, the next number without
 * logs is chosen, and the counter is stored again. The tests that touch files work in temporary
 * projects of their own, so one test's counters and logs cannot change another's result.
 */
#include "flight/logging/RunFiles.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/flight/FlightFakes.h"

namespace {

using flighttest::TempProject;

// Overflowing text gives the nearest int limit and text without a number gives 0, as operator>>
// into an int does since C++11.
TEST(RunFiles, CounterIsReadAsFormattedExtraction) {
    struct Case {
        const char* text;  // nullptr: no counter file
        int counter;
    } cases[] = {
        {nullptr, 0},
        {"41\n", 41},
        {"abc\n", 0},
        {"", 0},
        {"  7xyz", 7},
        {"-5\n", -5},
        {"2147483647\n", INT_MAX},
        {"99999999999\n", INT_MAX},
        {"-99999999999\n", INT_MIN},
    };
    for (const Case& c : cases) {
        TempProject project;
        if (c.text != nullptr) {
            project.write("counter.txt", c.text);
        }
        EXPECT_EQ(readRunCounter(project.path()), c.counter) << (c.text ? c.text : "(none)");
    }
}

TEST(RunFiles, NextRunPassesOverExistingLogsAndWrapsToOne) {
    TempProject project;
    EXPECT_EQ(nextFreeRun(project.path(), 41), 42);
    EXPECT_EQ(nextFreeRun(project.path(), -1), 0);
    // INT_MAX + 1 would overflow an int, so the numbering starts again at 1.
    EXPECT_EQ(nextFreeRun(project.path(), INT_MAX), 1);
    project.write("output/AHRS_output_1.txt", "x");
    project.write("output/Control_output_2.txt", "x");
    // One log of either kind makes a number taken: 1 has an attitude log, 2 a control log, so the
    // search ends at 3 from both starting points.
    EXPECT_EQ(nextFreeRun(project.path(), INT_MAX), 3);
    EXPECT_EQ(nextFreeRun(project.path(), 0), 3);
}

TEST(RunFiles, CounterIsReplacedWhole) {
    TempProject project;
    // Longer than its replacement, so that old text left behind the new number would show.
    project.write("counter.txt", "41 and some old text that is longer\n");
    ASSERT_TRUE(storeRunCounter(project.path(), 42));
    EXPECT_EQ(project.read("counter.txt"), "42\n");
    EXPECT_FALSE(project.exists("counter.txt.new"));

    // A folder that cannot take the new file leaves the old number in place.
    TempProject gone;
    std::string missing = gone.path() + "nowhere/";
    EXPECT_FALSE(storeRunCounter(missing, 5));
    EXPECT_FALSE(std::filesystem::exists(missing + "counter.txt"));
}

TEST(RunFiles, PathsFollowTheProjectDirectory) {
    EXPECT_EQ(attitudeLogPath("/p/", 42), "/p/output/AHRS_output_42.txt");
    EXPECT_EQ(controlLogPath("/p", -3), "/p/output/Control_output_-3.txt");
    EXPECT_EQ(counterPath("/p/"), "/p/counter.txt");
}

}  // namespace
