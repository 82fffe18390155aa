// The program runs as root in a project directory that others may write to: every file it
// writes is one it created itself, and a path it did not make is never followed. These tests
// plant links, foreign files, folders and FIFOs on real folders and check that nothing outside
// the run's own files changes, and that every failure is said once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "flight/Startup.h"
#include "flight/logging/LogStream.h"
#include "flight/logging/RunFiles.h"
#include "flight/loops/ControlLoop.h"
#include "flight/state/FlightState.h"
#include "sim/board/VirtualBoard.h"
#include "tests/flight/FlightFakes.h"
#include "tests/flight/FullBoard.h"

namespace {

using flighttest::FakeRCInput;
using flighttest::FakeRCOutput;
using flighttest::FullBoard;
using flighttest::splitLines;
using flighttest::TempProject;

const std::string kHeader = std::string(kAttitudeLogHeader) + "\n";
const std::string kVictimText = "41\nsomeone else's file\n";

void plantLink(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at << ": " << std::strerror(errno);
}

// A process whose writes the folders' modes refuse. As root that takes another effective user
// for the scope; the folders' modes are set so that user can enter them.
class WithoutRootRights {
  public:
    explicit WithoutRootRights(bool active) : active(active && ::geteuid() == 0) {
        if (this->active) {
            EXPECT_EQ(::seteuid(kNobody), 0) << std::strerror(errno);
        }
    }
    ~WithoutRootRights() {
        if (active) {
            EXPECT_EQ(::seteuid(0), 0) << std::strerror(errno);
        }
    }
    WithoutRootRights(const WithoutRootRights&) = delete;
    WithoutRootRights& operator=(const WithoutRootRights&) = delete;

  private:
    static constexpr uid_t kNobody = 65534;
    bool active;
};

// Every regular file below `folder` and what it holds, to show that nothing there changed.
std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[entry.path().string()] = TempProject::readFile(entry.path().string());
        }
    }
    return files;
}

struct StartOutcome {
    int status;
    std::string out;
    std::string err;
};

// The start-up with the outside autopilot running: it stops right after the run files are
// written, before any sensor or thread.
StartOutcome startBesideApm(const TempProject& project, bool withoutRootRights) {
    FullBoard full(2);
    full.board.addProcess({"ap-timer"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = 0;
    {
        WithoutRootRights unprivileged(withoutRootRights);
        status = runHalvane(project.path());
    }
    StartOutcome o{status, testing::internal::GetCapturedStdout(),
                   testing::internal::GetCapturedStderr()};
    return o;
}

TEST(UntrustedPaths, StartUpWritesOnlyFilesItMade) {
    struct Case {
        const char* what;
        std::function<void(const TempProject& project, const std::string& victim)> plant;
        bool withoutRootRights;
        int run;
        const char* counter;              // what counter.txt holds afterwards
        std::vector<std::string> errors;  // leading parts of the lines before APM's
        bool header;
    } cases[] = {
        {"a link at the counter's new file",
         [](const TempProject& p, const std::string& victim) {
             plantLink(victim, p.file("counter.txt.new"));
         },
         false,
         1,
         "1\n",
         {},
         true},
        {"a dangling link at the counter's new file",
         [](const TempProject& p, const std::string& victim) {
             plantLink(victim + ".absent", p.file("counter.txt.new"));
         },
         false,
         1,
         "1\n",
         {},
         true},
        {"a link as the counter",
         [](const TempProject& p, const std::string& victim) {
             plantLink(victim, p.file("counter.txt"));
         },
         false,
         1,
         "1\n",
         {},
         true},
        {"a FIFO as the counter",
         [](const TempProject& p, const std::string&) {
             ASSERT_EQ(::mkfifo(p.file("counter.txt").c_str(), 0666), 0);
         },
         false,
         1,
         "1\n",
         {},
         true},
        {"links at the next run's logs",
         [](const TempProject& p, const std::string& victim) {
             p.write("counter.txt", "4\n");
             plantLink(victim, p.file("output/AHRS_output_5.txt"));
             plantLink(victim + ".absent", p.file("output/Control_output_6.txt"));
         },
         false,
         7,
         "7\n",
         {},
         true},
        {"a FIFO at the counter's new file",
         [](const TempProject& p, const std::string&) {
             ASSERT_EQ(::mkfifo(p.file("counter.txt.new").c_str(), 0666), 0);
         },
         false,
         1,
         "1\n",
         {},
         true},
        // Not followed, not looked into and not thinned out, however little space is left.
        {"a link as the output folder, to another project's",
         [](const TempProject& p, const std::string& victim) {
             std::filesystem::remove_all(p.file("output"));
             const std::string other = std::filesystem::path(victim).parent_path() / "output";
             std::filesystem::copy_file(victim, other + "/AHRS_output_1.txt");
             std::filesystem::copy_file(victim, other + "/Control_output_0.txt");
             plantLink(other, p.file("output"));
             p.write("halvane.conf", "log_free_space_floor_mb = 1000000\n");
         },
         false,
         1,
         "1\n",
         {"Refused the output folder "},
         false},
        {"a dangling link as the output folder",
         [](const TempProject& p, const std::string& victim) {
             std::filesystem::remove_all(p.file("output"));
             plantLink(victim + ".absent", p.file("output"));
         },
         false,
         1,
         "1\n",
         {"Refused the output folder "},
         false},
        {"a FIFO as the output folder",
         [](const TempProject& p, const std::string&) {
             std::filesystem::remove_all(p.file("output"));
             ASSERT_EQ(::mkfifo(p.file("output").c_str(), 0666), 0);
         },
         false,
         1,
         "1\n",
         {"Refused the output folder "},
         false},
        {"a folder as the counter",
         [](const TempProject& p, const std::string&) {
             std::filesystem::create_directory(p.file("counter.txt"));
         },
         false,
         1,
         nullptr,
         {"Cannot store the run counter "},
         true},
        {"a read-only project directory",
         [](const TempProject& p, const std::string&) {
             p.write("counter.txt", "3\n");
             ::chmod(p.file("output").c_str(), 0777);
             ::chmod(p.path().c_str(), 0555);
         },
         true,
         4,
         "3\n",
         {"Cannot store the run counter "},
         true},
        {"a read-only output folder",
         [](const TempProject& p, const std::string&) {
             ::chmod(p.path().c_str(), 0777);
             ::chmod(p.file("output").c_str(), 0555);
         },
         true,
         1,
         "1\n",
         {"Cannot create the attitude log "},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempProject project;
        TempProject elsewhere;
        const std::string victim = elsewhere.file("victim.txt");
        elsewhere.write("victim.txt", kVictimText);
        c.plant(project, victim);
        const std::map<std::string, std::string> outside = contents(elsewhere.path());

        StartOutcome o = startBesideApm(project, c.withoutRootRights);
        ::chmod(project.path().c_str(), 0755);
        ::chmod(project.file("output").c_str(), 0755);

        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, std::to_string(c.run) + "\n");
        auto lines = splitLines(o.err);
        ASSERT_EQ(lines.size(), c.errors.size() + 1) << o.err;
        for (size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(c.errors[i], 0), 0u) << lines[i];
        }
        EXPECT_EQ(lines.back(), "APM is running. Can't launch the example");
        if (c.counter != nullptr) {
            EXPECT_EQ(project.read("counter.txt"), c.counter);
        }
        EXPECT_FALSE(project.exists("counter.txt.new"));
        const std::string log = "output/AHRS_output_" + std::to_string(c.run) + ".txt";
        // Through a link at output/ the path leads elsewhere, which `contents` below covers.
        if (!std::filesystem::is_symlink(project.file("output"))) {
            EXPECT_EQ(project.exists(log), c.header);
        }
        if (c.header) {
            EXPECT_EQ(project.read(log), kHeader);
        }
        EXPECT_EQ(TempProject::readFile(victim), kVictimText);
        EXPECT_FALSE(std::filesystem::exists(victim + ".absent"));
        EXPECT_EQ(contents(elsewhere.path()), outside);
    }
}

// What can be swapped in at a log's path while the run writes it, and what the stream does.
TEST(UntrustedPaths, LogIsReopenedOnlyWhileItIsTheFileTheRunMade) {
    struct Case {
        const char* what;
        std::function<void(const std::string& log, const std::string& victim)> swap;
        bool stops;
    } cases[] = {
        {"a link to another file",
         [](const std::string& log, const std::string& victim) {
             plantLink(victim, log + ".tmp");
             ASSERT_EQ(::rename((log + ".tmp").c_str(), log.c_str()), 0);
         },
         true},
        {"a hard link to another file",
         [](const std::string& log, const std::string& victim) {
             ASSERT_EQ(::link(victim.c_str(), (log + ".tmp").c_str()), 0);
             ASSERT_EQ(::rename((log + ".tmp").c_str(), log.c_str()), 0);
         },
         true},
        {"another file renamed over it",
         [](const std::string& log, const std::string&) {
             std::ofstream(log + ".tmp") << kVictimText;
             ASSERT_EQ(::rename((log + ".tmp").c_str(), log.c_str()), 0);
         },
         true},
        {"a FIFO",
         [](const std::string& log, const std::string&) {
             ASSERT_EQ(::unlink(log.c_str()), 0);
             ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
         },
         true},
        // Removed by hand: the lines go on in a fresh file of the run's own.
        {"nothing", [](const std::string& log, const std::string&) { ::unlink(log.c_str()); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::VirtualBoard board;
        board.install();
        TempProject project;
        const std::string log = project.file("output/AHRS_output_1.txt");
        const std::string victim = project.file("victim.txt");
        project.write("victim.txt", kVictimText);

        LogStream stream;
        stream.open(log, std::ios::trunc);
        stream << "first\n";
        stream.close();
        ASSERT_FALSE(stream.fail());
        c.swap(log, victim);

        testing::internal::CaptureStderr();
        for (int pass = 0; pass < 3; ++pass) {
            stream.open(log, std::ios::app);
            stream << "later " << pass << '\n';
            stream.close();
            EXPECT_EQ(stream.fail(), c.stops);
        }
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(stream.stopped(), c.stops);
        EXPECT_EQ(TempProject::readFile(victim), kVictimText);
        if (c.stops) {
            EXPECT_EQ(err,
                      "Stopped writing " + log + ": it is no longer the file this run created\n");
            struct stat status {};
            ASSERT_EQ(::lstat(log.c_str(), &status), 0);
            if (S_ISREG(status.st_mode) && status.st_nlink == 1) {
                EXPECT_EQ(TempProject::readFile(log), kVictimText);
            }
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(TempProject::readFile(log), "later 0\nlater 1\nlater 2\n");
        }
    }
}

// The output folder is opened once: swapped for a link in flight, the run's lines still go to
// the folder it found at the start, wherever that was moved, and never through the link.
TEST(UntrustedPaths, OutputFolderSwappedForALinkInFlightIsNeverFollowed) {
    sim::VirtualBoard board;
    board.install();
    TempProject project;
    TempProject elsewhere;
    elsewhere.write("output/AHRS_output_1.txt", kVictimText);
    const std::string log = project.file("output/AHRS_output_1.txt");
    LogStream stream;
    stream.open(log, std::ios::trunc);
    stream << "first\n";
    stream.close();
    ASSERT_EQ(::rename(project.file("output").c_str(), project.file("moved").c_str()), 0);
    plantLink(elsewhere.file("output"), project.file("output"));

    testing::internal::CaptureStderr();
    for (int pass = 0; pass < 3; ++pass) {
        stream.open(log, std::ios::app);
        stream << "later " << pass << '\n';
        stream.close();
        EXPECT_FALSE(stream.fail());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(elsewhere.read("output/AHRS_output_1.txt"), kVictimText);
    EXPECT_EQ(project.read("moved/AHRS_output_1.txt"), "first\nlater 0\nlater 1\nlater 2\n");
}

// The control log is created by the control thread well after the start-up chose the run
// number; whatever was planted at its path in between is left alone.
TEST(UntrustedPaths, ControlLogIsNeverTakenOver) {
    struct Case {
        const char* what;
        bool link;
    } cases[] = {{"a link to another file", true}, {"a file of someone else's", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::VirtualBoard board;
        board.install();
        board.useVirtualClock();
        TempProject project;
        const std::string log = project.file("output/Control_output_3.txt");
        const std::string victim = project.file("victim.txt");
        project.write("victim.txt", kVictimText);
        if (c.link) {
            plantLink(victim, log);
        } else {
            project.write("output/Control_output_3.txt", kVictimText);
        }
        StatusLed status;
        ControlLoop loop(std::make_unique<FakeRCInput>(), std::make_unique<FakeRCOutput>(), log,
                         status);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        loop.start();
        for (int i = 0; i < 3; ++i) {
            loop.pass();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, "Cannot create the control log " + log + ": File exists\n");
        EXPECT_EQ(TempProject::readFile(log), kVictimText);
        EXPECT_EQ(TempProject::readFile(victim), kVictimText);
    }
}

TEST(UntrustedPaths, CounterFileIsReplacedNeverFollowed) {
    TempProject project;
    TempProject elsewhere;
    const std::string victim = elsewhere.file("victim.txt");
    elsewhere.write("victim.txt", kVictimText);
    plantLink(victim, project.file("counter.txt.new"));
    ASSERT_TRUE(storeRunCounter(project.path(), 12));
    EXPECT_EQ(project.read("counter.txt"), "12\n");
    EXPECT_EQ(TempProject::readFile(victim), kVictimText);

    // A folder where the counter belongs cannot be replaced: the failure and its reason come
    // back, and nothing is left beside it.
    TempProject blocked;
    std::filesystem::create_directory(blocked.file("counter.txt"));
    errno = 0;
    EXPECT_FALSE(storeRunCounter(blocked.path(), 5));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(blocked.exists("counter.txt.new"));
    EXPECT_EQ(readRunCounter(blocked.path()), 0);
}

}  // namespace
