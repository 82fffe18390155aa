// The flight program's attitude pass and control pass, whole, as the main thread and the
// control thread run them, on two backends:
//
// - stub: every seam call answered at once (StubKernel), so the figures are the program's own
//   cost per pass, without kernel, devices or emulation;
// - board: the second-generation virtual board with its chip emulators and the virtual clock,
//   pauses taken out (a sleep only advances the clock), logs in real files.
//
// Before the benchmarks the program checks (and exits with 1 when a check fails):
// - the seam calls of one pass of each kind on the virtual board, counted by SeamCounter, and
//   the device accesses of the same pass in the board's access record, against the least the
//   pass can make: attitude: the MPU9250's 4 transfers and the LSM9DS1's 4, each an open, one
//   transfer request and a close, and the log's open, identity check (fstat), write and close;
//   control: 16 RC reads as
//   16 positioned reads, 5 outputs as 5 sysfs writes of open, write and close each, and the
//   log's open, fstat, write and close; the attitude pass's two clock reads and its sleeps (the
//   pacing sleep and the 50 microsecond pause after each of the five burst reads), the
//   control pass's one sleep;
// - that a pass reaches the kernel only through the seam: on the stub, passes of both kinds
//   make no system call at all (SyscallCounter's seccomp trap).
//
// With --passes=attitude:N or --passes=control:N (and --backend=stub or board, default stub)
// the program runs N passes of one kind after the set-up and exits, for an instruction count
// taken from outside:
//   valgrind --tool=callgrind build/default/bench/passes_bench --passes=attitude:1000
// scripts/bench.sh takes the difference of N and 0 passes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench/AllocationCounter.h"
#include "bench/BenchmarkMain.h"
#include "bench/FlightPasses.h"
#include "bench/SeamCounter.h"
#include "bench/StubKernel.h"
#include "bench/SyscallCounter.h"
#include "platform/Platform.h"
#include "sim/wiring/OrvikBoard.h"

namespace {

constexpr uint64_t kTruncateEvery = 4096;
constexpr uint64_t kAttitudePassUs = 7692;

using Counts = std::array<uint64_t, SeamCounter::kCalls>;

Counts difference(const Counts& after, const Counts& before) {
    Counts out{};
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = after[i] - before[i];
    }
    return out;
}

std::string describe(const Counts& counts) {
    std::string text;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] != 0) {
            text += std::string(text.empty() ? "" : ", ") +
                    SeamCounter::name(static_cast<SeamCounter::Call>(i)) + " " +
                    std::to_string(counts[i]);
        }
    }
    return text.empty() ? "none" : text;
}

std::string describe(const std::map<std::string, uint64_t>& counts) {
    std::string text;
    for (const auto& [what, n] : counts) {
        text += std::string(text.empty() ? "" : ", ") + what + " " + std::to_string(n);
    }
    return text.empty() ? "none" : text;
}

std::map<std::string, uint64_t> recordCounts(const sim::AccessRecord& record) {
    static const std::map<sim::Access::Kind, const char*> names{
        {sim::Access::Kind::Open, "open"},
        {sim::Access::Kind::Close, "close"},
        {sim::Access::Kind::SpiTransfer, "spi-transfer"},
        {sim::Access::Kind::I2cWrite, "i2c-write"},
        {sim::Access::Kind::I2cRead, "i2c-read"},
        {sim::Access::Kind::FileWrite, "file-write"},
        {sim::Access::Kind::FileRead, "file-read"},
        {sim::Access::Kind::RegisterStore, "register-store"},
        {sim::Access::Kind::Mmap, "mmap"},
        {sim::Access::Kind::Sleep, "sleep"},
        {sim::Access::Kind::Violation, "violation"}};
    std::map<std::string, uint64_t> out;
    for (const sim::Access& a : record.all()) {
        ++out[names.at(a.kind)];
    }
    return out;
}

Counts expectedSeam(std::initializer_list<std::pair<SeamCounter::Call, uint64_t>> calls) {
    Counts out{};
    for (const auto& [call, n] : calls) {
        out[call] = n;
    }
    return out;
}

// One backend under a seam counter, installed for as long as it lives.
template <typename Inner>
struct Counted {
    template <typename... Args>
    explicit Counted(Args&&... args) : inner(std::forward<Args>(args)...), counter(inner) {
        previous = platform::install(&counter);
    }
    ~Counted() { platform::install(previous); }
    Inner inner;
    SeamCounter counter;
    platform::Backend* previous;
};

struct BoardSetUp : sim::OrvikBoard {
    BoardSetUp() : sim::OrvikBoard(2) { useVirtualClock(); }
};

bool checkPassCounts() {
    Counted<BoardSetUp> board;
    FlightPasses passes;
    bool good = true;
    auto check = [&](const char* what, void (FlightPasses::*pass)(), const Counts& seamWanted,
                     const std::map<std::string, uint64_t>& recordWanted) {
        (passes.*pass)();
        board.inner.record().clear();
        const Counts before = board.counter.snapshot();
        (passes.*pass)();
        const Counts seam = difference(board.counter.snapshot(), before);
        const auto record = recordCounts(board.inner.record());
        const bool ok = seam == seamWanted && record == recordWanted;
        std::printf("check: %s pass at the seam: %s\n", what, describe(seam).c_str());
        std::printf("check: %s pass in the board's access record: %s\n", what,
                    describe(record).c_str());
        if (!ok) {
            std::printf("check: %s pass FAILED, expected at the seam: %s; in the record: %s\n",
                        what, describe(seamWanted).c_str(), describe(recordWanted).c_str());
        }
        good = good && ok;
    };
    using C = SeamCounter;
    check("attitude", &FlightPasses::attitudePass,
          expectedSeam({{C::Open, 9},
                        {C::Ioctl, 8},
                        {C::Close, 9},
                        {C::Write, 1},
                        {C::Fstat, 1},
                        {C::Gettimeofday, 2},
                        {C::Usleep, 6}}),
          {{"open", 8}, {"spi-transfer", 8}, {"close", 8}, {"sleep", 6}});
    check("control", &FlightPasses::controlPass,
          expectedSeam({{C::Pread, 16},
                        {C::Open, 6},
                        {C::Write, 6},
                        {C::Close, 6},
                        {C::Fstat, 1},
                        {C::Usleep, 1}}),
          {{"file-read", 16}, {"open", 5}, {"file-write", 5}, {"close", 5}, {"sleep", 1}});
    return good;
}

bool checkNoSystemCallOutsideTheSeam() {
    constexpr int kPasses = 50;
    Counted<StubKernel> stub;
    FlightPasses passes;
    // Warm: the logs' buffers and the allocator's free lists are there before the count.
    for (int i = 0; i < kPasses; ++i) {
        passes.attitudePass();
        passes.controlPass();
    }
    const uint64_t allocationsBefore = AllocationCounter::total();
    passes.attitudePass();
    const uint64_t attitudeAllocations = AllocationCounter::total() - allocationsBefore;
    passes.controlPass();
    const uint64_t controlAllocations =
        AllocationCounter::total() - allocationsBefore - attitudeAllocations;
    const int calls = SyscallCounter::count([&] {
        for (int i = 0; i < kPasses; ++i) {
            passes.attitudePass();
            passes.controlPass();
        }
    });
    std::printf("check: %d attitude and %d control passes on the stub kernel: ", kPasses, kPasses);
    if (calls >= 0) {
        std::printf("%d system calls (seccomp trap count)\n", calls);
    } else {
        std::printf("system calls not counted (code %d)\n", -calls);
    }
    std::printf("check: heap allocations per pass: attitude %llu, control %llu\n",
                static_cast<unsigned long long>(attitudeAllocations),
                static_cast<unsigned long long>(controlAllocations));
    std::fflush(stdout);
    return calls == 0;
}

template <typename Inner>
void runPasses(benchmark::State& state, void (FlightPasses::*pass)(), bool truncate) {
    Counted<Inner> backend;
    FlightPasses passes;
    (passes.*pass)();
    const Counts before = backend.counter.snapshot();
    const uint64_t allocationsBefore = AllocationCounter::total();
    uint64_t done = 0;
    for (auto _ : state) {
        (passes.*pass)();
        if (truncate && ++done % kTruncateEvery == 0) {
            state.PauseTiming();
            passes.truncateLogs();
            state.ResumeTiming();
        }
    }
    const Counts calls = difference(backend.counter.snapshot(), before);
    uint64_t seamCalls = 0;
    for (uint64_t n : calls) {
        seamCalls += n;
    }
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["seam_calls"] = static_cast<double>(seamCalls) / n;
    state.counters["allocs"] =
        static_cast<double>(AllocationCounter::total() - allocationsBefore) / n;
}

void BM_AttitudePass_Stub(benchmark::State& state) {
    runPasses<StubKernel>(state, &FlightPasses::attitudePass, false);
}
void BM_ControlPass_Stub(benchmark::State& state) {
    runPasses<StubKernel>(state, &FlightPasses::controlPass, false);
}
void BM_AttitudePass_Board(benchmark::State& state) {
    runPasses<BoardSetUp>(state, &FlightPasses::attitudePass, true);
}
void BM_ControlPass_Board(benchmark::State& state) {
    runPasses<BoardSetUp>(state, &FlightPasses::controlPass, true);
}

BENCHMARK(BM_AttitudePass_Stub);
BENCHMARK(BM_ControlPass_Stub);
BENCHMARK(BM_AttitudePass_Board);
BENCHMARK(BM_ControlPass_Board);

template <typename Inner>
int passesOnly(const std::string& kind, unsigned long long count) {
    Counted<Inner> backend;
    FlightPasses passes;
    for (unsigned long long i = 0; i < count; ++i) {
        if (kind == "attitude") {
            passes.attitudePass();
        } else {
            passes.controlPass();
        }
        if ((i + 1) % kTruncateEvery == 0) {
            passes.truncateLogs();
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind;
    unsigned long long count = 0;
    std::string backend = "stub";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--passes=", 0) == 0) {
            const size_t colon = arg.find(':');
            kind = arg.substr(9, colon == std::string::npos ? std::string::npos : colon - 9);
            count = colon == std::string::npos
                        ? 0
                        : std::strtoull(arg.c_str() + colon + 1, nullptr, 10);
        } else if (arg.rfind("--backend=", 0) == 0) {
            backend = arg.substr(10);
        }
    }
    if (!kind.empty()) {
        if ((kind != "attitude" && kind != "control") ||
            (backend != "stub" && backend != "board")) {
            std::fprintf(stderr, "usage: %s [--passes=attitude|control:N [--backend=stub|board]]\n",
                         argv[0]);
            return 2;
        }
        return backend == "stub" ? passesOnly<StubKernel>(kind, count)
                                 : passesOnly<BoardSetUp>(kind, count);
    }
    const bool counted = checkPassCounts();
    const bool sealed = checkNoSystemCallOutsideTheSeam();
    if (!counted || !sealed) {
        return 1;
    }
    return runBenchmarks(argc, argv);
}
