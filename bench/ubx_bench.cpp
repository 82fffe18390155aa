// Scanner and parser throughput on a long receiver stream of NAV-POSLLH and NAV-STATUS frames
// with runs of idle 0xFF bytes between them, beside a plain byte-wise Fletcher checksum over
// the same bytes: no framing code can touch each byte less than that loop does. Allocations
// are counted while the stream is decoded; the caller's vector keeps its capacity, so there
// should be none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "drivers/common/UBXParser.h"
#include "drivers/common/UBXScanner.h"
#include "sim/chips/UbxFrame.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// GCC takes the replaced pair for a mismatch once both are inlined into the same caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using sim::UbxFrame;

constexpr size_t kFramesInStream = 20000;

// Frames alternate between NAV-POSLLH and NAV-STATUS with changing values; after each one a
// run of 0xFF makes the idle share of the stream's bytes the given percentage.
const std::vector<uint8_t>& stream(int idlePercent) {
    static std::vector<uint8_t> streams[100];
    std::vector<uint8_t>& out = streams[idlePercent];
    if (!out.empty()) {
        return out;
    }
    for (size_t i = 0; i < kFramesInStream; ++i) {
        std::vector<uint8_t> frame;
        if (i % 2 == 0) {
            UbxFrame::Posllh p;
            p.iTOW = static_cast<uint32_t>(i * 100);
            p.lon = 1500000000 + static_cast<int32_t>(i);
            p.lat = -338000000 - static_cast<int32_t>(i);
            p.height = 61234;
            p.hMSL = 45678 + static_cast<int32_t>(i % 1000);
            p.hAcc = 2500;
            p.vAcc = 4000;
            frame = UbxFrame::navPosllh(p);
        } else {
            UbxFrame::Status s;
            s.iTOW = static_cast<uint32_t>(i * 100);
            s.gpsFix = 3;
            s.flags = 0x0D;
            frame = UbxFrame::navStatus(s);
        }
        out.insert(out.end(), frame.begin(), frame.end());
        const size_t idle = frame.size() * static_cast<size_t>(idlePercent) /
                            static_cast<size_t>(100 - idlePercent);
        out.insert(out.end(), idle, 0xFF);
    }
    return out;
}

void BM_ScanAndDecode(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = stream(static_cast<int>(state.range(0)));
    UBXScanner scanner;
    UBXParser parser(&scanner);
    std::vector<double> values;
    values.reserve(7);
    uint64_t frames = 0;
    uint64_t decoded = 0;
    const uint64_t allocationsBefore = allocations.load();
    for (auto _ : state) {
        for (uint8_t b : bytes) {
            if (scanner.update(b) == UBXScanner::kFrameComplete) {
                decoded += parser.decodeMessage(values) != 0 ? 1 : 0;
                scanner.reset();
                ++frames;
            }
        }
        benchmark::DoNotOptimize(values.data());
    }
    const uint64_t allocated = allocations.load() - allocationsBefore;
    if (decoded != frames || frames != kFramesInStream * state.iterations()) {
        state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size() * state.iterations()));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["allocs_per_frame"] =
        frames == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(frames);
}

void BM_FletcherBound(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = stream(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint8_t a = 0;
        uint8_t b = 0;
        for (uint8_t byte : bytes) {
            a = static_cast<uint8_t>(a + byte);
            b = static_cast<uint8_t>(b + a);
        }
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size() * state.iterations()));
}

BENCHMARK(BM_ScanAndDecode)->ArgName("idle_percent")->Arg(0)->Arg(50)->Arg(90);
BENCHMARK(BM_FletcherBound)->ArgName("idle_percent")->Arg(0)->Arg(50)->Arg(90);

}  // namespace

BENCHMARK_MAIN();
