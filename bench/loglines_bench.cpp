// Formatting one attitude-log line (33 floats in fixed notation with 6 decimals, separated by
// tabs, a newline at the end) and one control-log line (12 values: floats with 4 decimals in
// columns 1, 4 and 5, whole numbers elsewhere):
// - the program's path: LogLineFormatter's line written to the program's LogStream, opened,
//   flushed and closed on the stub kernel, and the formatter alone;
// - the path the program took before: the same manipulators and insertions into the LogStream;
// - the same bytes made with snprintf and with std::to_chars, for the ratios.
// Each is measured twice: on one line repeated, which the processor's branch predictors learn
// by heart, and on a few thousand varied flight lines taken in turn, as a flight writes them
// (every value moving, the fix columns zero but on one line in thirteen).
//
// Before the benchmarks the program checks (and exits with 1 when it fails) that the bytes are
// the described format: a real attitude pass and a real control pass on the second-generation
// virtual board write their lines, and each must equal, byte for byte, the line snprintf
// makes of the same values, which must equal what every formatting measured here makes of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "bench/FlightPasses.h"
#include "bench/StubKernel.h"
#include "flight/FlightDevices.h"
#include "flight/logging/LogLineFormatter.h"
#include "flight/logging/LogStream.h"
#include "flight/loops/AttitudeLoop.h"
#include "flight/state/FlightState.h"
#include "platform/Platform.h"
#include "sim/wiring/OrvikBoard.h"

namespace {

constexpr size_t kAttitudeColumns = kAttitudeLogColumns;
constexpr size_t kControlColumns = 12;

using AttitudeValues = std::array<float, kAttitudeColumns>;
using ControlValues = LogLineFormatter::ControlValues;

// A line as a flight shows it: time, small angles and rates, accelerations near 1 g, fields
// of tens of microtesla, pressure, temperature, a fix.
constexpr AttitudeValues kAttitude = {
    123.456787f, -0.0523599f, 0.0174533f, 1.5707963f, 0.0123f,  -0.0456f, 0.0021f,
    0.3412f,     -0.1184f,    9.7921f,    0.01213f,   -0.0471f, 0.00199f, 21.375f,
    -3.5625f,    -42.1875f,   0.2981f,    -0.1297f,   9.8112f,  0.0118f,  -0.0463f,
    0.0024f,     20.944f,     -3.3306f,   -41.8726f,  1013.25f, 21.5625f, 52.1234567f,
    4.4012345f,  1.25f,       61.234f,    45.678f,    2.5f};
constexpr ControlValues kControl = {12.3456f, 1490, 1500, -0.1234f, 0.0456f, 1530,
                                    1470,     1485, 1000, 1530,     1470,    1485};

// Varied lines, a power of two of them so the next is found with a mask.
constexpr size_t kVariedLines = 4096;
constexpr double kPassS = 1.0 / 130.0;

// A flight as the attitude log shows it: a clock that grows, angles and rates that swing,
// both sensors' accelerations and fields with noise, pressure and temperature drifting, and a
// fix on one line in thirteen (the satellite values are cleared after every line).
std::vector<AttitudeValues> variedAttitudeLines() {
    std::vector<AttitudeValues> lines(kVariedLines);
    std::mt19937 random(130);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (size_t i = 0; i < kVariedLines; ++i) {
        const double t = 42.0 + static_cast<double>(i) * kPassS;
        AttitudeValues& v = lines[i];
        v[0] = static_cast<float>(t);
        v[1] = static_cast<float>(0.4 * std::sin(0.9 * t));
        v[2] = static_cast<float>(0.2 * std::sin(0.5 * t + 1.0));
        v[3] = static_cast<float>(std::fmod(0.3 * t, 6.283185307) - 3.14159265);
        for (int k = 4; k <= 6; ++k) {
            v[k] =
                0.3f * std::sin(static_cast<float>(t) * (0.7f + 0.2f * k)) + 0.01f * noise(random);
        }
        for (int sensor = 0; sensor < 2; ++sensor) {
            const int at = 7 + 9 * sensor;
            v[at] = 1.5f * std::sin(static_cast<float>(t)) + 0.08f * noise(random);
            v[at + 1] = -0.9f * std::cos(static_cast<float>(t)) + 0.08f * noise(random);
            v[at + 2] = 9.80665f + 0.3f * noise(random);
            for (int k = 3; k <= 5; ++k) {
                v[at + k] = v[k + 1] + 0.004f * noise(random);
            }
            v[at + 6] = 21.4f + 0.6f * noise(random);
            v[at + 7] = -3.5f + 0.6f * noise(random);
            v[at + 8] = -42.2f + 0.6f * noise(random);
        }
        v[25] = static_cast<float>(1001.3 - 0.012 * (t - 42.0)) + 0.02f * noise(random);
        v[26] = 23.1f + 0.01f * noise(random);
        if (i % 13 == 0) {
            v[27] = static_cast<float>(52.1234567 + 1e-5 * (t - 42.0));
            v[28] = static_cast<float>(-4.4012345 + 2e-5 * (t - 42.0));
            v[29] = 1.25f + 0.1f * std::fabs(noise(random));
            v[30] = static_cast<float>(161.234 + 0.1 * (t - 42.0));
            v[31] = static_cast<float>(112.678 + 0.1 * (t - 42.0));
            v[32] = 2.5f + 0.2f * std::fabs(noise(random));
        }
    }
    return lines;
}

// The control log of the same flight: sticks and commands moving, the mode switch flipped now
// and then.
std::vector<ControlValues> variedControlLines() {
    std::vector<ControlValues> lines(kVariedLines);
    std::mt19937 random(95);
    std::uniform_int_distribution<int> stick(-120, 120);
    for (size_t i = 0; i < kVariedLines; ++i) {
        const double t = 42.0 + static_cast<double>(i) * 0.0095;
        ControlValues& c = lines[i];
        c.tsum = static_cast<float>(t);
        c.throttle = 1090 + static_cast<int>(i * 7 % 811);
        c.channel3 = 1500 + stick(random);
        c.roll = static_cast<float>(0.4 * std::sin(0.9 * t));
        c.pitch = static_cast<float>(0.2 * std::sin(0.5 * t + 1.0));
        c.channel0 = 1500 + stick(random);
        c.channel5 = 1500 + stick(random);
        c.channel1 = 1500 + stick(random);
        c.modeSwitch = (i / 512) % 2 == 0 ? 1000 : 1900;
        c.rollCommandA = c.channel0 + stick(random) / 4;
        c.rollCommandB = c.channel5 - stick(random) / 4;
        c.pitchCommand = c.channel1 + stick(random) / 4;
    }
    return lines;
}

const std::vector<AttitudeValues>& attitudeLines() {
    static const std::vector<AttitudeValues> lines = variedAttitudeLines();
    return lines;
}

const std::vector<ControlValues>& controlLines() {
    static const std::vector<ControlValues> lines = variedControlLines();
    return lines;
}

// The insertions of the flight program, on any stream.
void insertAttitude(std::ostream& out, const AttitudeValues& v) {
    out << std::fixed << std::setprecision(6);
    for (size_t i = 0; i < v.size(); ++i) {
        if (i != 0) {
            out << '\t';
        }
        out << v[i];
    }
    out << '\n' << std::flush;
}

void insertControl(std::ostream& out, const ControlValues& c) {
    out << std::fixed << std::setprecision(4) << c.tsum << '\t' << c.throttle << '\t' << c.channel3
        << '\t' << c.roll << '\t' << c.pitch << '\t' << c.channel0 << '\t' << c.channel5 << '\t'
        << c.channel1 << '\t' << c.modeSwitch << '\t' << c.rollCommandA << '\t' << c.rollCommandB
        << '\t' << c.pitchCommand << '\n'
        << std::flush;
}

// The described format, by the C library: returns the length.
size_t printAttitude(char* out, size_t size, const AttitudeValues& v) {
    size_t n = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        n += static_cast<size_t>(std::snprintf(out + n, size - n, i == 0 ? "%.6f" : "\t%.6f",
                                               static_cast<double>(v[i])));
    }
    n += static_cast<size_t>(std::snprintf(out + n, size - n, "\n"));
    return n;
}

size_t printControl(char* out, size_t size, const ControlValues& c) {
    return static_cast<size_t>(std::snprintf(
        out, size, "%.4f\t%d\t%d\t%.4f\t%.4f\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n",
        static_cast<double>(c.tsum), c.throttle, c.channel3, static_cast<double>(c.roll),
        static_cast<double>(c.pitch), c.channel0, c.channel5, c.channel1, c.modeSwitch,
        c.rollCommandA, c.rollCommandB, c.pitchCommand));
}

// The same by std::to_chars.
size_t charsAttitude(char* out, size_t size, const AttitudeValues& v) {
    char* p = out;
    char* end = out + size;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i != 0) {
            *p++ = '\t';
        }
        p = std::to_chars(p, end, static_cast<double>(v[i]), std::chars_format::fixed, 6).ptr;
    }
    *p++ = '\n';
    return static_cast<size_t>(p - out);
}

size_t charsControl(char* out, size_t size, const ControlValues& c) {
    char* p = out;
    char* end = out + size;
    auto real = [&](float f) {
        p = std::to_chars(p, end, static_cast<double>(f), std::chars_format::fixed, 4).ptr;
        *p++ = '\t';
    };
    auto whole = [&](int i, char after) {
        p = std::to_chars(p, end, i).ptr;
        *p++ = after;
    };
    real(c.tsum);
    whole(c.throttle, '\t');
    whole(c.channel3, '\t');
    real(c.roll);
    real(c.pitch);
    whole(c.channel0, '\t');
    whole(c.channel5, '\t');
    whole(c.channel1, '\t');
    whole(c.modeSwitch, '\t');
    whole(c.rollCommandA, '\t');
    whole(c.rollCommandB, '\t');
    whole(c.pitchCommand, '\n');
    return static_cast<size_t>(p - out);
}

// The program's formatter.
size_t formatAttitude(char* out, size_t, const AttitudeValues& v) {
    return LogLineFormatter::attitudeLine(v, out);
}

size_t formatControl(char* out, size_t, const ControlValues& c) {
    return LogLineFormatter::controlLine(c, out);
}

std::string lastLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        last = line;
    }
    return last + "\n";
}

template <typename Values>
bool sameEverywhere(const char* what, const std::string& program, const Values& values,
                    size_t (*print)(char*, size_t, const Values&),
                    size_t (*chars)(char*, size_t, const Values&),
                    size_t (*format)(char*, size_t, const Values&),
                    void (*insert)(std::ostream&, const Values&)) {
    char printed[LogLineFormatter::kAttitudeLineCapacity];
    char converted[LogLineFormatter::kAttitudeLineCapacity];
    char formatted[LogLineFormatter::kAttitudeLineCapacity];
    const std::string described(printed, print(printed, sizeof printed, values));
    const std::string fast(converted, chars(converted, sizeof converted, values));
    const std::string own(formatted, format(formatted, sizeof formatted, values));
    std::ostringstream streamed;
    insert(streamed, values);
    const bool same = program == described && fast == described && own == described &&
                      streamed.str() == described;
    std::printf("check: %s line of the program %s the described format (%zu bytes)\n", what,
                same ? "is byte for byte" : "DIFFERS from", program.size());
    if (!same) {
        std::printf("  program:   %s  described: %s  to_chars:  %s  formatter: %s  stream:    %s",
                    program.c_str(), described.c_str(), fast.c_str(), own.c_str(),
                    streamed.str().c_str());
    }
    return same;
}

// Every varied line, made every way measured here, comes out as the C library makes it.
template <typename Values>
bool variedLinesAgree(const char* what, const std::vector<Values>& lines,
                      size_t (*print)(char*, size_t, const Values&),
                      size_t (*chars)(char*, size_t, const Values&),
                      size_t (*format)(char*, size_t, const Values&),
                      void (*insert)(std::ostream&, const Values&)) {
    size_t differing = 0;
    for (const Values& values : lines) {
        char printed[LogLineFormatter::kAttitudeLineCapacity];
        char converted[LogLineFormatter::kAttitudeLineCapacity];
        char formatted[LogLineFormatter::kAttitudeLineCapacity];
        const std::string described(printed, print(printed, sizeof printed, values));
        std::ostringstream streamed;
        insert(streamed, values);
        differing +=
            described != std::string(converted, chars(converted, sizeof converted, values)) ||
            described != std::string(formatted, format(formatted, sizeof formatted, values)) ||
            described != streamed.str();
    }
    std::printf("check: %zu varied %s lines, %zu made differently by any way measured\n",
                lines.size(), what, differing);
    return differing == 0;
}

bool checkFormats() {
    sim::OrvikBoard board(2);
    board.useVirtualClock();
    board.world().update([](sim::WorldState& w) {
        w.rcChannelsUs[0] = kControl.channel0;
        w.rcChannelsUs[1] = kControl.channel1;
        w.rcChannelsUs[2] = kControl.throttle;
        w.rcChannelsUs[3] = kControl.channel3;
        w.rcChannelsUs[4] = kControl.modeSwitch;
        w.rcChannelsUs[5] = kControl.channel5;
    });
    board.install();
    FlightPasses passes;

    passes.attitudePass();
    latitude = 52.1234567f;
    longitude = -4.4012345f;
    l_acc = 1.25f;
    h_ell = 61.234f;
    h_msl = -45.678f;
    h_acc = 2.5f;
    passes.attitudePass();
    // The values the pass wrote, fix included, as it published them.
    const AttitudeValues written = published.attitude.read().line.columns();
    const bool attitude =
        sameEverywhere("attitude", lastLine(passes.attitudeLog()), written, printAttitude,
                       charsAttitude, formatAttitude, insertAttitude);

    tsum = kControl.tsum;
    roll = kControl.roll;
    pitch = kControl.pitch;
    passes.controlPass();
    const bool control = sameEverywhere("control", lastLine(passes.controlLog()), kControl,
                                        printControl, charsControl, formatControl, insertControl);
    board.uninstall();
    const bool varied = variedLinesAgree("attitude", attitudeLines(), printAttitude, charsAttitude,
                                         formatAttitude, insertAttitude) &&
                        variedLinesAgree("control", controlLines(), printControl, charsControl,
                                         formatControl, insertControl);
    std::fflush(stdout);
    return attitude && control && varied;
}

// The lines a benchmark writes: one repeated, or the varied ones in turn.
template <typename Values>
class Lines {
  public:
    explicit Lines(const Values& one) : all(&one), mask(0) {}
    explicit Lines(const std::vector<Values>& varied)
        : all(varied.data()), mask(varied.size() - 1) {}
    const Values& next() {
        const Values& line = all[at];
        at = (at + 1) & mask;
        return line;
    }

  private:
    const Values* all;
    size_t mask;
    size_t at = 0;
};

// One line into the program's LogStream on the stub kernel: open, write, flush, close.
template <typename Values, typename Write>
void streamLines(benchmark::State& state, Lines<Values> lines, Write write) {
    StubKernel stub;
    platform::Backend* previous = platform::install(&stub);
    LogStream log;
    const std::string path = "/stub/log.txt";
    for (auto _ : state) {
        log.open(path, std::ios::app);
        write(log, lines.next());
        log.close();
    }
    platform::install(previous);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The program's path now: the formatter's line written whole.
template <typename Values>
void programLines(benchmark::State& state, Lines<Values> lines,
                  size_t (*format)(char*, size_t, const Values&)) {
    streamLines(state, lines, [format](LogStream& log, const Values& v) {
        char line[LogLineFormatter::kAttitudeLineCapacity];
        const size_t n = format(line, sizeof line, v);
        log.write(line, static_cast<std::streamsize>(n));
        log.flush();
    });
}

// The path before: stream insertions.
template <typename Values>
void insertedLines(benchmark::State& state, Lines<Values> lines,
                   void (*insert)(std::ostream&, const Values&)) {
    streamLines(state, lines, [insert](LogStream& log, const Values& v) { insert(log, v); });
}

template <typename Values>
void bufferLines(benchmark::State& state, Lines<Values> lines,
                 size_t (*format)(char*, size_t, const Values&)) {
    char line[LogLineFormatter::kAttitudeLineCapacity];
    for (auto _ : state) {
        size_t n = format(line, sizeof line, lines.next());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Each way of making a line, on the repeated line (BM_..._Kind) and on the varied ones
// (BM_..._Kind_Varied).
template <typename Values>
void registerLines(const std::string& what, const Values& one, const std::vector<Values>& varied,
                   size_t (*format)(char*, size_t, const Values&),
                   size_t (*print)(char*, size_t, const Values&),
                   size_t (*chars)(char*, size_t, const Values&),
                   void (*insert)(std::ostream&, const Values&)) {
    using benchmark::RegisterBenchmark;
    using benchmark::State;
    for (const bool many : {false, true}) {
        const std::string suffix = many ? "_Varied" : "";
        // Both lie in statics that outlive the benchmarks.
        const Values* single = &one;
        const std::vector<Values>* all = &varied;
        auto lines = [single, all, many] {
            return many ? Lines<Values>(*all) : Lines<Values>(*single);
        };
        RegisterBenchmark(("BM_" + what + "_Program" + suffix).c_str(),
                          [lines, format](State& s) { programLines(s, lines(), format); });
        RegisterBenchmark(("BM_" + what + "_Formatter" + suffix).c_str(),
                          [lines, format](State& s) { bufferLines(s, lines(), format); });
        RegisterBenchmark(("BM_" + what + "_Iostream" + suffix).c_str(),
                          [lines, insert](State& s) { insertedLines(s, lines(), insert); });
        RegisterBenchmark(("BM_" + what + "_Snprintf" + suffix).c_str(),
                          [lines, print](State& s) { bufferLines(s, lines(), print); });
        RegisterBenchmark(("BM_" + what + "_ToChars" + suffix).c_str(),
                          [lines, chars](State& s) { bufferLines(s, lines(), chars); });
    }
}

void registerBenchmarks() {
    registerLines("AttitudeLine", kAttitude, attitudeLines(), formatAttitude, printAttitude,
                  charsAttitude, insertAttitude);
    registerLines("ControlLine", kControl, controlLines(), formatControl, printControl,
                  charsControl, insertControl);
}

}  // namespace

int main(int argc, char** argv) {
    if (!checkFormats()) {
        return 1;
    }
    registerBenchmarks();
    return runBenchmarks(argc, argv);
}
