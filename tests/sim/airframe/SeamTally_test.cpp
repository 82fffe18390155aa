// halvane-sim's tally of seam calls: every call counted for the thread that made it, under the
// name the thread gave itself, and written out when the board goes away.
#include "sim/app/SeamTally.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/board/VirtualBoard.h"

namespace {

// Splits one tab-separated line. Empty fields in the middle are kept, but an empty last one is
// lost, since getline finds nothing after the final tab: "a\t\tb" gives three fields, "a\t" one.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        out.push_back(field);
    }
    return out;
}

TEST(SeamTally, CountsEachThreadsCallsByKindUnderItsOwnName) {
    const std::string report = (std::filesystem::temp_directory_path() /
                                ("halvane-seam-" + std::to_string(::getpid()) + ".tsv"))
                                   .string();
    {
        // The report is complete only once the board is destroyed, so this block must end before
        // the file is opened below.
        sim::TalliedBoard<sim::VirtualBoard> board(report);
        board.useVirtualClock();
        board.install();
        // Static because body must turn into a plain function pointer for thread_create, which a
        // lambda with captures can't do.
        static std::atomic<bool> done{false};
        pthread_t worker;
        auto body = [](void*) -> void* {
            platform::set_thread_name("tally-worker");
            for (int i = 0; i < 5; ++i) {
                platform::usleep(10);
            }
            timeval now{};
            platform::gettimeofday(&now);
            done.store(true);
            return nullptr;
        };
        ASSERT_EQ(platform::thread_create(&worker, nullptr, body, nullptr), 0);
        // Waits until the worker has made its counted calls. std::this_thread::yield bypasses the
        // seam, so waiting adds nothing to the test thread's own counts.
        while (!done.load()) {
            std::this_thread::yield();
        }
        board.stopThreads();
        platform::close(platform::open("/dev/spidev0.0", 2));
        board.uninstall();
    }
    std::ifstream in(report);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const std::vector<std::string> header = fields(line);
    ASSERT_EQ(header.front(), "thread");
    ASSERT_EQ(header.back(), "tid");
    std::map<std::string, std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fields(line);
        ASSERT_EQ(f.size(), header.size()) << line;
        for (size_t i = 0; i < f.size(); ++i) {
            // Rows are keyed by thread name, so two lines with the same name would merge here.
            rows[f[0]][header[i]] = f[i];
        }
    }
    std::remove(report.c_str());

    // Has to stop the test on failure: rows[] below would otherwise insert an empty row, and at()
    // would throw on it.
    ASSERT_EQ(rows.count("tally-worker"), 1u);
    const auto& worker = rows["tally-worker"];
    EXPECT_EQ(worker.at("usleep"), "5");
    EXPECT_EQ(worker.at("clock"), "1");
    EXPECT_EQ(worker.at("thread"), "1");  // its name
    EXPECT_EQ(worker.at("open"), "0");
    // The test's own thread: the creation, the open (which failed: no chip there) and the
    // close, under the name it had.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& [name, row] : rows) {
        // The test thread's name depends on how the test is run, so its row is told by not being
        // the worker's.
        if (name != "tally-worker") {
            EXPECT_EQ(row.at("thread"), "1") << name;
            EXPECT_EQ(row.at("open"), "1") << name;
            EXPECT_EQ(row.at("close"), "1") << name;
            EXPECT_EQ(row.at("usleep"), "0") << name;
        }
    }
}

}  // namespace
