#include "sim/VirtualBoard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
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
    EXPECT_EQ(&platform::backend(), &platform::libc());
}

TEST(VirtualBoardTest, PathsOutsideTheBoardAreRealFiles) {
    sim::VirtualBoard board;
    board.install();
    char path[] = "/tmp/halvane-board-XXXXXX";
    int real = ::mkstemp(path);
    ASSERT_GE(real, 0);
    ::close(real);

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
    EXPECT_EQ(errno, ENOENT);
}

TEST(VirtualBoardTest, VirtualClockAdvancesBySleepingWithoutWaiting) {
    sim::VirtualBoard board;
    board.install();
    board.useVirtualClock(4'294'967'000ULL);
    timeval before{};
    platform::gettimeofday(&before);
    platform::usleep(3'000'000);
    timeval after{};
    platform::gettimeofday(&after);
    EXPECT_EQ(after.tv_sec - before.tv_sec, 3);
    EXPECT_EQ(after.tv_usec, before.tv_usec);
    EXPECT_EQ(board.record().sleeps(), std::vector<uint64_t>{3'000'000});
}

TEST(VirtualBoardTest, GpioLevelsFollowFunctionAndLatch) {
    sim::GpioBlock gpio;
    gpio.setInputLevel(4, 1);
    EXPECT_EQ(gpio.level(4), 1) << "an input shows the outside level";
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

std::atomic<int> loops{0};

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
    while (loops.load() < 3) {
        ::usleep(1000);
    }
    board.stopThreads();
    EXPECT_EQ(board.threadCount(), 0u);
    int seen = loops.load();
    ::usleep(5000);
    EXPECT_EQ(loops.load(), seen);
}

TEST(VirtualBoardTest, ThreadCreationCanBeMadeToFail) {
    sim::VirtualBoard board;
    board.install();
    board.failThreadCreation(1);
    pthread_t thread{};
    EXPECT_EQ(platform::thread_create(&thread, nullptr, sleepyWorker, nullptr), EAGAIN);
    EXPECT_EQ(board.threadCount(), 0u);
}

TEST(VirtualBoardTest, SchedulingIsRecordedNotApplied) {
    sim::VirtualBoard board;
    board.install();
    sched_param param{};
    param.sched_priority = 99;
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
        std::thread worker([&] {
            asking = ::pthread_self();
            before = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            result = platform::set_timer_slack(1);
            after = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        });
        worker.join();
        EXPECT_EQ(result, 0);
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
    board.watchSleeps(9500, nullptr);
    platform::usleep(9500);
    EXPECT_EQ(stamps.size(), 2u);
}

}  // namespace
