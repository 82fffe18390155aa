#include "sim/board/VirtualBoard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace {

TEST(VirtualBoardTest, InstallsAndRemovesItselfAsTheBackend) {
    {
        sim::VirtualBoard board;
        board.install();
        EXPECT_EQ(&platform::backend(), &board);
    }
    // The inner scope has ended, so the board's destructor alone must have put the libc backend
    // back; no uninstall call is made.
    EXPECT_EQ(&platform::backend(), &platform::libc());
}

TEST(VirtualBoardTest, PathsOutsideTheBoardAreRealFiles) {
    sim::VirtualBoard board;
    board.install();
    // A writable array, because mkstemp overwrites the X's in place with the name it chose.
    char path[] = "/tmp/halvane-board-XXXXXX";
    int real = ::mkstemp(path);
    ASSERT_GE(real, 0);
    ::close(real);

    // Without O_CREAT this open succeeds only if it reaches the file mkstemp just made.
    int fd = platform::open(path, O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::write(fd, "42\n", 3), 3);
    EXPECT_EQ(platform::close(fd), 0);
    FILE* file = std::fopen(path, "r");
    ASSERT_NE(file, nullptr);
    int value = 0;
    EXPECT_EQ(std::fscanf(file, "%d", &value), 1);
    std::fclose(file);
    EXPECT_EQ(value, 42);
    ::unlink(path);
    // Under the board's own folders a path it does not have is missing, never the host's.
    EXPECT_LT(platform::open("/dev/null", O_RDONLY), 0);
    // The host does have /dev/null, so falling through to the real filesystem would have opened
    // it.
    EXPECT_EQ(errno, ENOENT);
}

TEST(VirtualBoardTest, VirtualClockAdvancesBySleepingWithoutWaiting) {
    sim::VirtualBoard board;
    board.install();
    // The start is 296 short of 2^32 (4,294,967,296), so a microsecond count held in 32 bits would
    // wrap during the three-second sleep below.
    board.useVirtualClock(4'294'967'000ULL);
    timeval before{};
    platform::gettimeofday(&before);
    platform::usleep(3'000'000);
    timeval after{};
    platform::gettimeofday(&after);
    EXPECT_EQ(after.tv_sec - before.tv_sec, 3);
    // Exact equality holds only because virtual time moves by the sleep and by nothing else
    // between the two readings.
    EXPECT_EQ(after.tv_usec, before.tv_usec);
    EXPECT_EQ(board.record().sleeps(), std::vector<uint64_t>{3'000'000});
}

TEST(VirtualBoardTest, GpioLevelsFollowFunctionAndLatch) {
    sim::GpioBlock gpio;
    gpio.setInputLevel(4, 1);
    EXPECT_EQ(gpio.level(4), 1) << "an input shows the outside level";
    // Each pin has three function bits, so pin 4 starts at bit 4 * 3 = 12, and the value 001 there
    // means output. The store writes the whole register, leaving the other pins in it as inputs.
    gpio.store(sim::GpioBlock::kGPFSEL0, 1u << 12);  // pin 4 output
    EXPECT_EQ(gpio.level(4), 0) << "an output shows its latch";
    gpio.store(sim::GpioBlock::kGPSET0, 1u << 4);
    EXPECT_EQ(gpio.level(4), 1);
    gpio.store(sim::GpioBlock::kGPCLR0, 0);
    EXPECT_EQ(gpio.level(4), 1) << "zero bits have no effect";
    gpio.store(sim::GpioBlock::kGPCLR0, 1u << 4);
    EXPECT_EQ(gpio.level(4), 0);
    EXPECT_EQ(gpio.load(sim::GpioBlock::kGPSET0), 0u) << "set and clear are write-only";
    EXPECT_EQ(gpio.load(sim::GpioBlock::kGPLEV0), 0u);
}

// Atomic because the worker increments it while the test thread reads it.
std::atomic<int> loops{0};

// The loop has no exit of its own, so ending this thread is entirely up to the board.
void* sleepyWorker(void*) {
    for (;;) {
        loops.fetch_add(1);
        platform::usleep(1000);
    }
    return nullptr;
}

TEST(VirtualBoardTest, StopsThreadsCreatedThroughTheSeam) {
    sim::VirtualBoard board;
    board.install();
    pthread_t thread{};
    ASSERT_EQ(platform::thread_create(&thread, nullptr, sleepyWorker, nullptr), 0);
    // Waiting for three passes proves that the worker is really running before it is stopped.
    while (loops.load() < 3) {
        ::usleep(1000);
    }
    board.stopThreads();
    EXPECT_EQ(board.threadCount(), 0u);
    // Sampled after the stop. A surviving worker sleeps about 1 ms per pass and would move the
    // count during the 5 ms wait that follows.
    int seen = loops.load();
    ::usleep(5000);
    EXPECT_EQ(loops.load(), seen);
}

TEST(VirtualBoardTest, ThreadCreationCanBeMadeToFail) {
    sim::VirtualBoard board;
    board.install();
    board.failThreadCreation(1);
    pthread_t thread{};
    // As with pthread_create, the error number is the return value itself; errno is not involved.
    EXPECT_EQ(platform::thread_create(&thread, nullptr, sleepyWorker, nullptr), EAGAIN);
    EXPECT_EQ(board.threadCount(), 0u);
}

TEST(VirtualBoardTest, SchedulingIsRecordedNotApplied) {
    sim::VirtualBoard board;
    board.install();
    sched_param param{};
    param.sched_priority = 99;
    // Real-time priority 99 normally needs privileges. The board accepts it and gives the same
    // policy and priority back below, so an ordinary user can run the test.
    EXPECT_EQ(platform::thread_setschedparam(pthread_self(), SCHED_FIFO, &param), 0);
    int policy = 0;
    sched_param back{};
    EXPECT_EQ(platform::thread_getschedparam(pthread_self(), &policy, &back), 0);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(back.sched_priority, 99);
    board.setRefuseScheduling(true);
    EXPECT_EQ(platform::thread_setschedparam(pthread_self(), SCHED_FIFO, &param), EPERM);
}

// Each case runs on a thread of its own, so the test thread keeps its own slack.
TEST(VirtualBoardTest, TimerSlackReachesTheKernelOnlyOnTheRealClock) {
    for (bool virtualClock : {true, false}) {
        SCOPED_TRACE(virtualClock ? "virtual clock" : "real clock");
        sim::VirtualBoard board;
        if (virtualClock) {
            board.useVirtualClock();
        }
        board.install();
        long before = 0;
        long after = 0;
        int result = -1;
        pthread_t asking{};
        // Timer slack belongs to a thread, so both readings and the request must be made on the
        // same one. The join below makes the captured plain variables readable here.
        std::thread worker([&] {
            asking = ::pthread_self();
            before = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            result = platform::set_timer_slack(1);
            after = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        });
        worker.join();
        EXPECT_EQ(result, 0);
        // Had the slack been 1 already, the next check could not tell a request that reached the
        // kernel from one that did not.
        EXPECT_NE(before, 1);
        EXPECT_EQ(after, virtualClock ? before : 1);
        auto requests = board.timerSlackRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(::pthread_equal(requests[0].thread, asking));
        EXPECT_EQ(requests[0].nanoseconds, 1u);
    }
}

TEST(VirtualBoardTest, WatchedSleepsAreTimedFromBeginToEnd) {
    sim::VirtualBoard board;
    board.install();
    std::vector<std::pair<uint64_t, uint64_t>> stamps;
    board.watchSleeps(9500,
                      [&](uint64_t began, uint64_t ended) { stamps.emplace_back(began, ended); });
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    // Only the exact length 9500 is watched: 50, 9499 and 9501 go unreported, which leaves two
    // stamps from five sleeps.
    for (useconds_t pause : {9500u, 50u, 9499u, 9500u, 9501u}) {
        platform::usleep(pause);
    }
    ASSERT_EQ(stamps.size(), 2u);
    uint64_t startMicros = static_cast<uint64_t>(start.tv_sec) * 1000000u +
                           static_cast<uint64_t>(start.tv_nsec) / 1000u;
    EXPECT_GE(stamps[0].first, startMicros);
    // A real sleep never ends early; the second began after the two unwatched ones.
    EXPECT_GE(stamps[0].second, stamps[0].first + 9500);
    EXPECT_GE(stamps[1].first, stamps[0].second + 50 + 9499);
    EXPECT_GE(stamps[1].second, stamps[1].first + 9500);
    // An empty callback ends the watch, so another sleep of the watched length adds no stamp.
    board.watchSleeps(9500, nullptr);
    platform::usleep(9500);
    EXPECT_EQ(stamps.size(), 2u);
}

// A folder of real files under a fault: opens fail while it is absent; with writes refused
// for want of space a write fills the last block and comes back short, the next one fails; the
// longest matching key decides, and clearing the fault makes the folder ordinary again.
TEST(VirtualBoardTest, FaultsOnARealFolderReachItsFiles) {
    char folderName[] = "/tmp/halvane-board-XXXXXX";
    ASSERT_NE(::mkdtemp(folderName), nullptr);
    // The trailing slash makes the key a prefix of the paths of the files inside.
    const std::string folder = std::string(folderName) + "/";
    const std::string log = folder + "log.txt";
    const std::string kept = folder + "kept.txt";
    sim::VirtualBoard board;
    board.install();

    board.setFault(folder, sim::Fault::Absent);
    errno = 0;
    EXPECT_LT(platform::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666), 0);
    EXPECT_EQ(errno, ENOENT);

    board.setFault(folder, sim::Fault::RefuseWrites, ENOSPC);
    board.setFault(kept, sim::Fault::None);
    int fd = platform::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    ASSERT_GE(fd, 0);
    // An empty file has no partly used block: nothing fits.
    errno = 0;
    EXPECT_EQ(platform::write(fd, "abc", 3), -1);
    EXPECT_EQ(errno, ENOSPC);
    // The descriptor stays open while the fault changes, so the fault must be looked up at each
    // write, not fixed at open.
    board.setFault(folder, sim::Fault::None);
    const std::string start(4000, 'x');
    EXPECT_EQ(platform::write(fd, start.data(), start.size()), 4000);
    board.setFault(folder, sim::Fault::RefuseWrites, ENOSPC);
    const std::string line(300, 'y');
    // With 4000 bytes in a 4096-byte block, 96 of the 300 fit. The block is then full, and the
    // next write gets nothing in.
    EXPECT_EQ(platform::write(fd, line.data(), line.size()), 96) << "the rest of the block";
    errno = 0;
    EXPECT_EQ(platform::write(fd, line.data(), line.size()), -1);
    EXPECT_EQ(errno, ENOSPC);
    platform::close(fd);

    // No error number is given this time, and the refused write below reports EIO.
    board.setFault(folder, sim::Fault::RefuseWrites);
    board.setFault(kept, sim::Fault::Silent);  // a longer key that refuses nothing
    fd = platform::open(kept.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::write(fd, "ok\n", 3), 3);
    platform::close(fd);
    fd = platform::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(platform::write(fd, "z", 1), -1);
    EXPECT_EQ(errno, EIO);
    platform::close(fd);

    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // 4000 + 96 bytes; the refused writes added nothing.
    EXPECT_EQ(info.st_size, 4096);
    ::unlink(log.c_str());
    ::unlink(kept.c_str());
    ::rmdir(folderName);
}

// Kept outside the test because the alert callback is a plain function and is registered with a
// null user pointer.
int alertsHeard = 0;
uint32_t lastTick = 0;
void countAlert(int, int, uint32_t tick, void*) {
    ++alertsHeard;
    lastTick = tick;
}

TEST(VirtualBoardTest, PigpioFaults) {
    {
        sim::VirtualBoard board;
        board.install();
        board.setFault(sim::VirtualBoard::kPigpio, sim::Fault::Absent);
        EXPECT_LT(platform::gpioInitialise(), 0);
    }
    sim::VirtualBoard board;
    board.install();
    ASSERT_GE(platform::gpioInitialise(), 0);
    ASSERT_EQ(platform::gpioSetAlertFuncEx(4, countAlert, nullptr), 0);
    alertsHeard = 0;
    board.setFault(sim::VirtualBoard::kPigpio, sim::Fault::Silent);
    // Still a listener, so a source keeps going; it hears nothing.
    EXPECT_TRUE(board.deliverAlert(4, 0, 1000));
    EXPECT_EQ(alertsHeard, 0);
    board.setFault(sim::VirtualBoard::kPigpio, sim::Fault::Corrupt);
    int changed = 0;
    for (uint32_t tick = 2000; tick < 2010; ++tick) {
        EXPECT_TRUE(board.deliverAlert(4, 0, tick));
        // Counts ticks that arrive altered. Of the ten sent, one may come through unchanged.
        changed += lastTick != tick ? 1 : 0;
    }
    EXPECT_GE(changed, 9);
    board.setFault(sim::VirtualBoard::kPigpio, sim::Fault::None);
    EXPECT_TRUE(board.deliverAlert(4, 0, 3000));
    EXPECT_EQ(lastTick, 3000u);
    // None while silent, ten while corrupt and one after clearing: a corrupted alert is still
    // delivered, once.
    EXPECT_EQ(alertsHeard, 11);
}

}  // namespace
