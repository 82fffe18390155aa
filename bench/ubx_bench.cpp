// Scanner and parser throughput on a long receiver stream of NAV-POSLLH and NAV-STATUS frames
// with runs of idle 0xFF bytes between them, fed byte by byte (update(), as the receiver link
// reads) and as one buffer (scan(), as a recording is read), beside a plain byte-wise Fletcher
// checksum over every byte of the same stream: the speed of a reader that sums each byte once.
// It is no bound for scan(), which skips idle bytes with a search and sums only the frames'
// bytes, eight at a time: on streams with many idle bytes scan() passes it. Allocations are
// counted while the stream is decoded; the caller's vector keeps its capacity, so there should
// be none.
//
// Before the benchmarks the program checks (and exits with 1 when it fails) that both paths
// find every frame of each stream and decode the same values.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/BenchmarkMain.h"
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

// Every frame of the stream, decoded into values, and the number of frames; the owner's loop
// of each path.
struct ByteFeed {
    template <typename OnFrame>
    static void run(UBXScanner& scanner, const std::vector<uint8_t>& bytes, OnFrame onFrame) {
        for (uint8_t b : bytes) {
            if (scanner.update(b) == UBXScanner::kFrameComplete) {
                onFrame();
                scanner.reset();
            }
        }
    }
};

struct BufferFeed {
    template <typename OnFrame>
    static void run(UBXScanner& scanner, const std::vector<uint8_t>& bytes, OnFrame onFrame) {
        const unsigned char* p = bytes.data();
        size_t left = bytes.size();
        while (left != 0) {
            size_t used = 0;
            if (scanner.scan(p, left, &used) == UBXScanner::kFrameComplete) {
                onFrame();
                scanner.reset();
            }
            p += used;
            left -= used;
        }
    }
};

template <typename Feed>
std::vector<std::vector<double>> decodedValues(const std::vector<uint8_t>& bytes) {
    UBXScanner scanner;
    UBXParser parser(&scanner);
    std::vector<std::vector<double>> out;
    Feed::run(scanner, bytes, [&] {
        std::vector<double> values;
        parser.decodeMessage(values);
        out.push_back(values);
    });
    return out;
}

bool checkPaths() {
    bool good = true;
    for (int idle : {0, 50, 90}) {
        const auto byByte = decodedValues<ByteFeed>(stream(idle));
        const auto byBuffer = decodedValues<BufferFeed>(stream(idle));
        const bool same = byByte.size() == kFramesInStream && byBuffer == byByte;
        std::printf("check: %d %% idle: %zu frames byte by byte, %zu from the buffer, %s\n", idle,
                    byByte.size(), byBuffer.size(), same ? "same values" : "DIFFERENT");
        good = good && same;
    }
    std::fflush(stdout);
    return good;
}

template <typename Feed>
void scanAndDecode(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = stream(static_cast<int>(state.range(0)));
    UBXScanner scanner;
    UBXParser parser(&scanner);
    std::vector<double> values;
    values.reserve(7);
    uint64_t frames = 0;
    uint64_t decoded = 0;
    const uint64_t allocationsBefore = allocations.load();
    for (auto _ : state) {
        Feed::run(scanner, bytes, [&] {
            decoded += parser.decodeMessage(values) != 0 ? 1 : 0;
            ++frames;
        });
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

void BM_ScanAndDecode(benchmark::State& state) {
    scanAndDecode<ByteFeed>(state);
}

void BM_BufferScanAndDecode(benchmark::State& state) {
    scanAndDecode<BufferFeed>(state);
}

void BM_BytewiseChecksum(benchmark::State& state) {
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
BENCHMARK(BM_BufferScanAndDecode)->ArgName("idle_percent")->Arg(0)->Arg(50)->Arg(90);
BENCHMARK(BM_BytewiseChecksum)->ArgName("idle_percent")->Arg(0)->Arg(50)->Arg(90);

}  // namespace

int main(int argc, char** argv) {
    if (!checkPaths()) {
        return 1;
    }
    return runBenchmarks(argc, argv);
}
