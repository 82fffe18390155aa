// The first-generation PPM decoder, RCInput_Orvik::ppmOnEdge, on a long recorded-like edge
// stream: frames of eight channels that move between 1000 and 2000 microseconds, a low pulse
// of 300 microseconds starting each channel (so every falling edge has its rising edge, which
// the decoder must skip), 22.5 ms frames, and the tick counter wrapping to 0 early in the
// stream. pigpio calls the decoder once per edge on its alert thread, so the figure that
// matters is the time per edge, called directly and through the trampoline pigpio calls.
//
// Before the benchmarks run, the program checks (and exits with 1 when it fails) that the
// decoder allocates nothing and makes no system call over the whole stream: allocations are
// counted by AllocationCounter, system calls by the kernel under SyscallCounter's seccomp
// trap. With --probe-edges=N the program only feeds N edges to the decoder and exits, so
// that an outside counter (perf stat -e raw_syscalls:sys_enter, strace -c -f) can compare a
// run of 0 edges with a run of millions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchmarkMain.h"
#include "bench/SyscallCounter.h"
#include "drivers/board1/RCInput_Orvik.h"
#include "platform/Platform.h"

namespace {

constexpr int kChannels = 8;
constexpr uint32_t kFrameUs = 22500;
constexpr uint32_t kPulseUs = 300;
constexpr int kFrames = 2000;
// About 44 frames before the counter wraps.
constexpr uint32_t kFirstTick = 0xFFFFFFFFu - 1'000'000u;

struct Edge {
    int level;
    uint32_t tick;
};

struct Stream {
    std::vector<Edge> edges;
    int lastFrame[kChannels];
};

const Stream& stream() {
    static const Stream built = [] {
        Stream s;
        s.edges.reserve(static_cast<size_t>(kFrames) * (kChannels + 1) * 2);
        uint32_t tick = kFirstTick;
        for (int frame = 0; frame < kFrames; ++frame) {
            uint32_t frameStart = tick;
            for (int channel = 0; channel <= kChannels; ++channel) {
                s.edges.push_back({0, tick});
                s.edges.push_back({1, tick + kPulseUs});
                if (channel == kChannels) {
                    break;
                }
                // Sticks moving at different speeds, kept inside 1000 to 2000.
                double phase = 0.013 * frame * (channel + 1) + channel;
                int width = 1500 + static_cast<int>(std::lround(499.0 * std::sin(phase)));
                s.lastFrame[channel] = width;
                tick += static_cast<uint32_t>(width);
            }
            tick = frameStart + kFrameUs;
        }
        return s;
    }();
    return built;
}

void feed(RCInput_Orvik& decoder, const std::vector<Edge>& edges) {
    for (const Edge& e : edges) {
        decoder.ppmOnEdge(4, e.level, e.tick);
    }
}

bool decodedLastFrame(RCInput_Orvik& decoder) {
    for (int channel = 0; channel < kChannels; ++channel) {
        if (decoder.read(channel) != stream().lastFrame[channel]) {
            return false;
        }
    }
    return true;
}

void BM_PpmOnEdge(benchmark::State& state) {
    const std::vector<Edge>& edges = stream().edges;
    RCInput_Orvik decoder;
    const uint64_t allocationsBefore = AllocationCounter::total();
    for (auto _ : state) {
        feed(decoder, edges);
        benchmark::ClobberMemory();
    }
    const uint64_t allocated = AllocationCounter::total() - allocationsBefore;
    if (!decodedLastFrame(decoder)) {
        state.SkipWithError("the last frame was not decoded");
    }
    const double perIteration = static_cast<double>(edges.size());
    state.SetItemsProcessed(static_cast<int64_t>(edges.size() * state.iterations()));
    state.counters["per_edge"] = benchmark::Counter(
        perIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs"] = static_cast<double>(allocated);
}

void BM_PpmOnEdgeTrampolin(benchmark::State& state) {
    const std::vector<Edge>& edges = stream().edges;
    RCInput_Orvik decoder;
    // pigpio holds the function and its user data behind pointers; so does this loop.
    platform::AlertFunction alert = &RCInput_Orvik::ppmOnEdgeTrampolin;
    void* userdata = &decoder;
    benchmark::DoNotOptimize(alert);
    benchmark::DoNotOptimize(userdata);
    for (auto _ : state) {
        for (const Edge& e : edges) {
            alert(4, e.level, e.tick, userdata);
        }
        benchmark::ClobberMemory();
    }
    if (!decodedLastFrame(decoder)) {
        state.SkipWithError("the last frame was not decoded");
    }
    state.SetItemsProcessed(static_cast<int64_t>(edges.size() * state.iterations()));
    state.counters["per_edge"] = benchmark::Counter(
        static_cast<double>(edges.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: walking the same edges and taking each falling edge's interval, with nothing
// stored. No decoder can do less per edge.
void BM_EdgeWalkBound(benchmark::State& state) {
    const std::vector<Edge>& edges = stream().edges;
    for (auto _ : state) {
        uint32_t last = 0;
        uint32_t sum = 0;
        for (const Edge& e : edges) {
            if (e.level == 0) {
                sum += e.tick - last;
                last = e.tick;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(edges.size() * state.iterations()));
    state.counters["per_edge"] = benchmark::Counter(
        static_cast<double>(edges.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_PpmOnEdge);
BENCHMARK(BM_PpmOnEdgeTrampolin);
BENCHMARK(BM_EdgeWalkBound);

// The whole stream, 50 times over, with the counters around it.
bool checkNoAllocationNoSystemCall() {
    constexpr int kPasses = 50;
    const std::vector<Edge>& edges = stream().edges;
    const unsigned long long edgeCount = static_cast<unsigned long long>(edges.size()) * kPasses;
    RCInput_Orvik decoder;

    const uint64_t newBefore = AllocationCounter::newCalls();
    const uint64_t mallocBefore = AllocationCounter::mallocCalls();
    for (int pass = 0; pass < kPasses; ++pass) {
        feed(decoder, edges);
    }
    const uint64_t news = AllocationCounter::newCalls() - newBefore;
    const uint64_t mallocs = AllocationCounter::mallocCalls() - mallocBefore;

    RCInput_Orvik trapped;
    const int calls = SyscallCounter::count([&] {
        for (int pass = 0; pass < kPasses; ++pass) {
            feed(trapped, edges);
        }
    });

    const bool decoded = decodedLastFrame(decoder);
    std::printf("check: ppmOnEdge over %llu edges: %llu operator new, %llu malloc-family calls; ",
                edgeCount, static_cast<unsigned long long>(news),
                static_cast<unsigned long long>(mallocs));
    if (calls >= 0) {
        std::printf("%d system calls (seccomp trap count)", calls);
    } else {
        std::printf("system calls not counted (code %d)", -calls);
    }
    std::printf("; last frame %s\n", decoded ? "decoded" : "NOT decoded");
    std::fflush(stdout);
    return news == 0 && mallocs == 0 && calls == 0 && decoded;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        constexpr const char* kProbe = "--probe-edges=";
        if (std::strncmp(argv[i], kProbe, std::strlen(kProbe)) == 0) {
            unsigned long long wanted = std::strtoull(argv[i] + std::strlen(kProbe), nullptr, 10);
            const std::vector<Edge>& edges = stream().edges;
            RCInput_Orvik decoder;
            unsigned long long fed = 0;
            while (fed < wanted) {
                const Edge& e = edges[fed % edges.size()];
                decoder.ppmOnEdge(4, e.level, e.tick);
                ++fed;
            }
            return 0;
        }
    }
    if (!checkNoAllocationNoSystemCall()) {
        return 1;
    }
    return runBenchmarks(argc, argv);
}
