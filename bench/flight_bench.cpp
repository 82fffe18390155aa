// One attitude pass and one control pass of the flight program on the virtual board, with the
// pauses taken out by the virtual clock: time per pass, and the system calls a pass makes at
// the platform seam (the bus transfers also counted from the board's access record).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "drivers/common/BoardMap.h"
#include "drivers/common/LSM9DS1.h"
#include "drivers/common/MPU9250.h"
#include "flight/estimator/AHRS.h"
#include "flight/logging/RunFiles.h"
#include "flight/loops/AttitudeLoop.h"
#include "flight/loops/ControlLoop.h"
#include "flight/loops/Stabilize.h"
#include "flight/state/FlightState.h"
#include "sim/wiring/OrvikBoard.h"

namespace {

// Forwards everything to the board and counts the calls that reach the kernel on the Pi.
class CountingBackend : public platform::Backend {
  public:
    // Keeps a reference and owns nothing, so the board has to outlive this object; both benchmarks
    // declare the board first for that reason.
    explicit CountingBackend(sim::VirtualBoard& board) : board(board) {}

    // The counter goes up before the call is forwarded, so an open that fails is counted too. The
    // other counted calls follow the same order.
    int open(const char* path, int flags, mode_t mode) override {
        ++opens;
        return board.open(path, flags, mode);
    }
    int close(int fd) override {
        ++closes;
        return board.close(fd);
    }
    ssize_t read(int fd, void* buf, size_t count) override {
        ++reads;
        return board.read(fd, buf, count);
    }
    ssize_t write(int fd, const void* buf, size_t count) override {
        ++writes;
        return board.write(fd, buf, count);
    }
    // Shares its counter with read(), so reads/pass is the sum of both kinds.
    ssize_t pread(int fd, void* buf, size_t count, off_t offset) override {
        ++reads;
        return board.pread(fd, buf, count, offset);
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        ++ioctls;
        return board.ioctl(fd, request, arg);
    }
    // mmap, munmap and fopen go to others, which has no column in report() and shows up only
    // within syscalls/pass.
    void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
        ++others;
        return board.mmap(addr, length, prot, flags, fd, offset);
    }
    int munmap(void* addr, size_t length) override {
        ++others;
        return board.munmap(addr, length);
    }
    FILE* fopen(const char* path, const char* mode) override {
        ++others;
        return board.fopen(path, mode);
    }
    std::vector<std::string> list_directory(const char* path) override {
        return board.list_directory(path);
    }
    // Register access through mapped memory is a plain load or store, not a system call, so it is
    // forwarded uncounted.
    uint32_t load32(const volatile uint32_t* address) override { return board.load32(address); }
    void store32(volatile uint32_t* address, uint32_t value) override {
        board.store32(address, value);
    }
    // Counted apart: systemCalls() leaves clock reads out of its sum.
    int gettimeofday(struct timeval* tv) override {
        ++clockReads;
        return board.gettimeofday(tv);
    }
    int usleep(useconds_t micros) override { return board.usleep(micros); }
    int gpioCfgClock(unsigned m, unsigned p, unsigned s) override {
        return board.gpioCfgClock(m, p, s);
    }
    int gpioInitialise() override { return board.gpioInitialise(); }
    int gpioSetMode(unsigned gpio, unsigned mode) override { return board.gpioSetMode(gpio, mode); }
    int gpioSetAlertFuncEx(unsigned gpio, platform::AlertFunction f, void* user) override {
        return board.gpioSetAlertFuncEx(gpio, f, user);
    }
    uint32_t gpioTick() override { return board.gpioTick(); }
    int thread_create(pthread_t* t, const pthread_attr_t* a, platform::ThreadBody b,
                      void* arg) override {
        return board.thread_create(t, a, b, arg);
    }
    int thread_setschedparam(pthread_t t, int policy, const sched_param* p) override {
        return board.thread_setschedparam(t, policy, p);
    }
    int thread_getschedparam(pthread_t t, int* policy, sched_param* p) override {
        return board.thread_getschedparam(t, policy, p);
    }

    void reset() { opens = closes = reads = writes = ioctls = others = clockReads = 0; }
    // Six separate loads, so the sum is one consistent total only while no other thread is making
    // calls.
    uint64_t systemCalls() const { return opens + closes + reads + writes + ioctls + others; }

    // Atomic, so that calls arriving from several threads at once lose no count.
    std::atomic<uint64_t> opens{0}, closes{0}, reads{0}, writes{0}, ioctls{0}, others{0};
    std::atomic<uint64_t> clockReads{0};

  private:
    sim::VirtualBoard& board;
};

std::string scratchDirectory() {
    // A writable array, not a pointer to a literal, because mkdtemp overwrites the X characters in
    // place.
    char pattern[] = "/tmp/halvane-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    std::string dir = std::string(made != nullptr ? made : "/tmp") + "/";
    std::filesystem::create_directories(outputFolder(dir));
    return dir;
}

// Turns totals into per-pass figures. It has to run straight after the counted passes, since the
// counters keep rising in the timed loop while the divisor stays at passes, which must not be
// zero.
void report(benchmark::State& state, CountingBackend& counting, sim::OrvikBoard& board,
            uint64_t passes) {
    // Floating point keeps fractions: 250 calls over 100 passes give 2.5, where integer division
    // would give 2.
    const double n = static_cast<double>(passes);
    state.counters["syscalls/pass"] = static_cast<double>(counting.systemCalls()) / n;
    state.counters["opens/pass"] = static_cast<double>(counting.opens.load()) / n;
    state.counters["ioctls/pass"] = static_cast<double>(counting.ioctls.load()) / n;
    state.counters["writes/pass"] = static_cast<double>(counting.writes.load()) / n;
    state.counters["reads/pass"] = static_cast<double>(counting.reads.load()) / n;
    state.counters["closes/pass"] = static_cast<double>(counting.closes.load()) / n;
    const auto& record = board.record();
    state.counters["mpu9250_transfers/pass"] =
        static_cast<double>(record.spiTransfers(BoardMap::kMpu9250Spi).size()) / n;
    // This sensor sits behind two SPI devices, so its figure adds the transfers of both.
    state.counters["lsm9ds1_transfers/pass"] =
        static_cast<double>(record.spiTransfers(BoardMap::kLsm9ds1AccelGyroSpi).size() +
                            record.spiTransfers(BoardMap::kLsm9ds1MagnetometerSpi).size()) /
        n;
}

// Counted passes run with the board's record on; the timed ones with it off, as a long run
// would.
constexpr uint64_t kCountedPasses = 100;

// The library may call this function several times with growing iteration counts; each call builds
// a new board and repeats the counted passes before timing.
void BM_AttitudePass(benchmark::State& state) {
    sim::OrvikBoard board(2);
    board.install();
    board.useVirtualClock();
    CountingBackend counting(board);
    // Comes after board.install(), so that the counter is the backend in place and hands each call
    // on to the board.
    platform::install(&counting);

    auto primary = std::make_unique<MPU9250>();
    auto second = std::make_unique<LSM9DS1>();
    // Probing and initializing are done through these pointers before the moves below, which leave
    // them null.
    primary->probe();
    second->probe();
    primary->initialize();
    second->initialize();
    AHRS ahrs(std::move(primary), std::move(second));
    const std::string dir = scratchDirectory();
    buffer = attitudeLogPath(dir, 1);
    ImuTiming timing;
    // One pass before the counters are cleared keeps work done only on a first pass out of the
    // per-pass figures.
    imuLoop(&ahrs, timing);

    // The record and the counters are cleared together, so both cover the same passes.
    board.record().clear();
    counting.reset();
    for (uint64_t i = 0; i < kCountedPasses; ++i) {
        imuLoop(&ahrs, timing);
    }
    report(state, counting, board, kCountedPasses);

    board.record().setEnabled(false);
    for (auto _ : state) {
        imuLoop(&ahrs, timing);
        // The log grows by a line a pass; keep the file small.
        if (timing.currenttime % 4096 == 0) {
            std::filesystem::resize_file(buffer, 0);
        }
    }
    // Puts the board back before counting goes out of scope; otherwise the platform would keep a
    // pointer to a destroyed object.
    platform::install(&board);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AttitudePass);

void BM_ControlPass(benchmark::State& state) {
    const int generation = static_cast<int>(state.range(0));
    sim::OrvikBoard board(generation, /*startPpm=*/false);
    board.install();
    board.useVirtualClock();
    CountingBackend counting(board);
    platform::install(&counting);

    const std::string dir = scratchDirectory();
    StatusLed status;
    const std::string controlLog = controlLogPath(dir, 1);
    ControlLoop loop(get_rcin(), get_rcout(), controlLog, status);
    loop.start();
    // An uncounted first pass, as in the attitude benchmark; start() has to come before it.
    loop.pass();

    board.record().clear();
    counting.reset();
    for (uint64_t i = 0; i < kCountedPasses; ++i) {
        loop.pass();
    }
    report(state, counting, board, kCountedPasses);

    board.record().setEnabled(false);
    uint64_t passes = 0;
    for (auto _ : state) {
        loop.pass();
        // Counts timed passes only, so the log is first emptied after pass 4096, then after 8192.
        // The truncation is timed too, but its cost is spread over 4096 passes.
        if (++passes % 4096 == 0) {
            std::filesystem::resize_file(controlLog, 0);
        }
    }
    platform::install(&board);
    std::filesystem::remove_all(dir);
}
// Registers two runs, one per board generation; state.range(0) reads the value.
BENCHMARK(BM_ControlPass)->Arg(1)->Arg(2)->ArgName("generation");

}  // namespace

BENCHMARK_MAIN();
