// Room for the next run's logs: below the free-space floor the oldest runs' files go first, by
// run number whatever the file times say, each removal said, never the newest earlier run, the
// current one or anything that is not a run's file.
#include "flight/logging/LogRetention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "flight/Startup.h"
#include "flight/state/FlightState.h"
#include "platform/LibcBackend.h"
#include "tests/flight/FlightFakes.h"
#include "tests/flight/FullBoard.h"

namespace {

using flighttest::FullBoard;
using flighttest::splitLines;
using flighttest::TempProject;

constexpr uint64_t kMiB = 1024 * 1024;

// A disk of `capacity` bytes that holds the output folder's regular files and nothing else.
void fillSmallDisk(const std::string& folder, uint64_t capacity, struct statvfs* status) {
    uint64_t used = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // is_regular_file follows links, so without the second test a link would add the size of
        // the file it points to. Folders add nothing, and what lies inside them is not visited.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            used += entry.file_size();
        }
    }
    *status = {};
    // statvfs counts free space in units of f_frsize; a unit of 1 lets f_bavail carry plain bytes.
    status->f_bsize = 1;
    status->f_frsize = 1;
    // The subtraction is unsigned: with more in the folder than the capacity it would wrap to a
    // huge amount of free space, so an overfull disk reports 0.
    status->f_bavail = capacity > used ? capacity - used : 0;
}

// Counts the folder's contents anew on each query, so a file removed by the code under test raises
// the next answer. The other calls stay those of LibcBackend.
class SmallDisk : public platform::LibcBackend {
  public:
    SmallDisk(std::string folder, uint64_t capacity)
        : folder(std::move(folder)), capacity(capacity) {}
    int statvfs(const char*, struct statvfs* status) override {
        ++queries;
        fillSmallDisk(folder, capacity, status);
        return 0;
    }
    // Lets the case with a floor of 0 show that free space was not even asked for.
    int queries = 0;

  private:
    std::string folder;
    uint64_t capacity;
};

// Runs' logs of 1 MiB each (sparse) and an empty summary, their file times in the order given:
// the first carries the oldest time, as a clock that went backwards may have left them.
void makeRuns(const TempProject& project, const std::vector<int>& oldestTimeFirst) {
    // Read once, so that the runs' times lie exactly 10 minutes apart: the first run gets 100
    // hours ago, the second 99 hours 50 minutes.
    const auto now = std::filesystem::file_time_type::clock::now();
    for (size_t i = 0; i < oldestTimeFirst.size(); ++i) {
        const std::string n = std::to_string(oldestTimeFirst[i]);
        project.write("output/Summary_" + n + ".txt", "");
        for (const char* prefix : {"output/AHRS_output_", "output/Control_output_"}) {
            const std::string path = project.file(prefix + n + ".txt");
            project.write(prefix + n + ".txt", "");
            std::filesystem::resize_file(path, kMiB);
            std::filesystem::last_write_time(
                path, now - std::chrono::hours(100) + std::chrono::minutes(10 * i));
        }
    }
}

// Files of other names that retention must never touch.
const std::vector<std::string> kForeign = {
    "output/AHRS_output_01.txt",
    "output/Summary_+1.txt",
    "output/AHRS_output_1.replay-aided.txt",
    "output/AHRS_output_+2.txt",
    "output/AHRS_output_2.txt.1",
    "output/notes.txt",
    "counter.txt",
};

// A floor of 100 MiB on a smaller disk cannot be met, so those cases show what is kept to the
// last: in the older-series case runs 5 and 6 go first, then 1, while 2 stays as the newest before
// the current run 3.
TEST(Retention, OldestRunsGoFirstUntilTheFloorIsMet) {
    struct Case {
        const char* what;
        std::vector<int> runsOldestTimeFirst;
        uint64_t capacityMiB;
        uint64_t floorMiB;
        int currentRun;
        std::vector<int> removed;  // in this order
    } cases[] = {
        {"two runs free enough", {1, 2, 3, 4, 5}, 12, 5, 6, {1, 2}},
        {"the number decides, not the clock", {9, 12, 3}, 7, 2, 13, {3}},
        {"a clock that went backwards keeps the flight just flown", {12, 3, 9}, 8, 100, 13, {3, 9}},
        {"never the newest earlier run", {1, 2, 3}, 6, 100, 4, {1, 2}},
        {"never the current run", {7, 1, 2}, 6, 100, 7, {1}},
        {"above the current run: an older series, first and highest last",
         {1, 2, 5, 6},
         8,
         100,
         3,
         {5, 6, 1}},
        {"only an older series: its highest stays", {8, 9}, 4, 100, 1, {8}},
        {"across zero", {-2, 0, -1}, 6, 100, 1, {-2, -1}},
        {"above the floor", {1, 2, 3}, 100, 5, 4, {}},
        {"a floor of 0 keeps every log", {1, 2, 3}, 6, 0, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempProject project;
        // Outside the project, so that a removal or write through the link would show up in a file
        // that is none of the project's.
        TempProject elsewhere;
        elsewhere.write("victim.txt", "someone else's\n");
        makeRuns(project, c.runsOldestTimeFirst);
        for (const std::string& name : kForeign) {
            project.write(name, "x\n");
        }
        // A link and a folder under log names.
        ASSERT_EQ(::symlink(elsewhere.file("victim.txt").c_str(),
                            project.file("output/AHRS_output_77.txt").c_str()),
                  0);
        std::filesystem::create_directory(project.file("output/Control_output_78.txt"));
        project.write("output/Control_output_78.txt/inside.txt", "x\n");

        // In the first case five runs take 10 of 12 MiB, leaving just under 2 beside the small
        // foreign files. Without run 1 it is just under 4, without run 2 just under 6, which meets
        // the floor of 5, so run 3 stays.
        SmallDisk disk(project.file("output/"), c.capacityMiB * kMiB);
        // install hands back the backend it replaces. disk is local to this pass of the loop, so
        // the previous one must be put back before disk goes out of scope.
        platform::Backend* previous = platform::install(&disk);
        testing::internal::CaptureStdout();
        retainLogs(project.path(), c.floorMiB * kMiB, c.currentRun);
        const std::string out = testing::internal::GetCapturedStdout();
        platform::install(previous);

        // A run goes as a whole, its three files in this order. The text is compared in full, so a
        // different order or an extra line fails, and a case that removes nothing expects silence.
        std::string expected;
        for (int run : c.removed) {
            for (const char* prefix : {"AHRS_output_", "Control_output_", "Summary_"}) {
                expected += "Removed " + project.file("output/") + prefix + std::to_string(run) +
                            ".txt: less than " + std::to_string(c.floorMiB) + " MB free\n";
            }
        }
        EXPECT_EQ(out, expected);
        for (int run : c.runsOldestTimeFirst) {
            const bool gone = std::find(c.removed.begin(), c.removed.end(), run) != c.removed.end();
            const std::string n = std::to_string(run);
            EXPECT_EQ(project.exists("output/AHRS_output_" + n + ".txt"), !gone) << run;
            EXPECT_EQ(project.exists("output/Control_output_" + n + ".txt"), !gone) << run;
            EXPECT_EQ(project.exists("output/Summary_" + n + ".txt"), !gone) << run;
        }
        for (const std::string& name : kForeign) {
            EXPECT_EQ(project.read(name), "x\n") << name;
        }
        // Read through the link, so this fails if the link was removed as well as if its target
        // was changed.
        EXPECT_EQ(project.read("output/AHRS_output_77.txt"), "someone else's\n");
        EXPECT_EQ(project.read("output/Control_output_78.txt/inside.txt"), "x\n");
        if (c.floorMiB == 0) {
            EXPECT_EQ(disk.queries, 0);
        }
    }
}

// The start-up applies the floor from the settings before it creates the run's logs.
class SmallDiskBoard : public sim::OrvikBoard {
  public:
    SmallDiskBoard(std::string folder, uint64_t capacity)
        : sim::OrvikBoard(2, false), folder(std::move(folder)), capacity(capacity) {}
    int statvfs(const char*, struct statvfs* status) override {
        fillSmallDisk(folder, capacity, status);
        return 0;
    }

  private:
    std::string folder;
    uint64_t capacity;
};

// Three runs fill the 6 MiB disk, leaving 0 free. Run 1's two logs give back 2 MiB, more than the
// floor of 1, so run 2 stays. The counter's 3 makes this run number 4, which is printed before the
// removals.
TEST(Retention, StartUpMakesRoomBeforeItsOwnLogs) {
    TempProject project;
    makeRuns(project, {1, 2, 3});
    project.write("counter.txt", "3\n");
    project.write("halvane.conf", "log_free_space_floor_mb = 1\n");
    SmallDiskBoard board(project.file("output/"), 6 * kMiB);
    board.install();
    board.addProcess({"ap-timer"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runHalvane(project.path()), 1);
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // The threads are stopped and led, which is not local to the test, is reset while the board
    // still exists.
    board.stopThreads();
    led.reset();
    EXPECT_EQ(out, "4\nRemoved " + project.file("output/AHRS_output_1.txt") +
                       ": less than 1 MB free\nRemoved " +
                       project.file("output/Control_output_1.txt") +
                       ": less than 1 MB free\nRemoved " + project.file("output/Summary_1.txt") +
                       ": less than 1 MB free\n");
    EXPECT_TRUE(project.exists("output/AHRS_output_2.txt"));
    // The run's own log holds text although runHalvane returned 1, so the start-up got as far as
    // creating it.
    EXPECT_FALSE(project.read("output/AHRS_output_4.txt").empty());
}

}  // namespace
