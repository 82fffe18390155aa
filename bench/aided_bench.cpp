// One step of the aided estimator beside one step of the described filter, in one run, on the
// same readings as the attitude loop hands them over: a steady coordinated turn (80 m radius
// at 16 m/s, a bank of 18 degrees) with sensor noise, and a fix every 13th step, ten a second,
// on the circle. The described step is the aided class with aiding off, which is the described
// filter's arithmetic (the tests hold it to AHRS bit for bit), so the difference is what aiding
// costs: the compensation, the weights, the speed filter and, every 13th step, the fit of the
// last second of fixes.
//
// Before measuring, the program checks that the aided estimator aids on these readings and
// holds the bank within a degree while the described one drifts to level; it exits with 1 if
// not, so a figure is never printed for code that misbehaves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "flight/estimator/AidedAHRS.h"

namespace {

constexpr size_t kSamples = 4096;  // one lap of the circle
constexpr float kDt = 1.0f / 130.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr double kGravity = 9.80665;
constexpr double kSpeed = 16.0;
constexpr int kStepsPerFix = 13;

struct Sample {
    float acc[3];
    float rates[3];
    float latitude, longitude;  // 0, 0 between fixes
};

double bankOfTheTurn() {
    const double omega = 2.0 * kPi / (kSamples * static_cast<double>(kDt));
    return std::atan(kSpeed * omega / kGravity);
}

const std::vector<Sample>& samples() {
    static const std::vector<Sample> built = [] {
        std::vector<Sample> out(kSamples);
        std::mt19937 random(2024);
        std::normal_distribution<double> accNoise(0.0, 0.08);
        std::normal_distribution<double> gyroNoise(0.0, 0.004);
        const double omega = 2.0 * kPi / (kSamples * static_cast<double>(kDt));
        const double radius = kSpeed / omega;
        const double phi = bankOfTheTurn();
        for (size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) * kDt;
            Sample& s = out[i];
            // Body axes: x aft, y right wing, z up.
            s.acc[0] = static_cast<float>(accNoise(random));
            s.acc[1] = static_cast<float>(accNoise(random));
            s.acc[2] = static_cast<float>(kGravity / std::cos(phi) + accNoise(random));
            s.rates[0] = static_cast<float>(gyroNoise(random));
            s.rates[1] = static_cast<float>(omega * std::sin(phi) + gyroNoise(random));
            s.rates[2] = static_cast<float>(-omega * std::cos(phi) + gyroNoise(random));
            s.latitude = 0.0f;
            s.longitude = 0.0f;
            if (i % kStepsPerFix == 0) {
                const double north = radius * std::sin(omega * t);
                const double east = radius * (1.0 - std::cos(omega * t));
                s.latitude = static_cast<float>(1.0 + north / 111194.9);
                s.longitude = static_cast<float>(2.0 + east / 111178.0);
            }
        }
        return out;
    }();
    return built;
}

inline void step(AidedAHRS& estimator, const Sample& s, float& time) {
    estimator.update(s.acc, s.rates, kDt);
    time += kDt;
    estimator.noteSatellite(time, s.latitude, s.longitude);
}

AidedTuning described() {
    AidedTuning t;
    t.aid = false;
    return t;
}

void run(benchmark::State& state, const AidedTuning& tuning) {
    const std::vector<Sample>& all = samples();
    AidedAHRS estimator(tuning);
    size_t next = 0;
    float time = 0.0f;
    for (auto _ : state) {
        step(estimator, all[next], time);
        next = (next + 1) & (kSamples - 1);
    }
    benchmark::DoNotOptimize(estimator.getW());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_DescribedStep(benchmark::State& state) {
    run(state, described());
}

void BM_AidedStep(benchmark::State& state) {
    run(state, AidedTuning());
}

BENCHMARK(BM_DescribedStep);
BENCHMARK(BM_AidedStep);

// Two laps of the circle: the aided estimate must hold the bank, the described one must not.
bool estimatorsBehave() {
    const std::vector<Sample>& all = samples();
    AidedAHRS aided;
    AidedAHRS plain(described());
    float aidedTime = 0.0f;
    float plainTime = 0.0f;
    for (size_t n = 0; n < 2 * kSamples; ++n) {
        step(aided, all[n & (kSamples - 1)], aidedTime);
        step(plain, all[n & (kSamples - 1)], plainTime);
    }
    float roll, pitch, yaw, plainRoll;
    aided.getEuler(&roll, &pitch, &yaw);
    plain.getEuler(&plainRoll, &pitch, &yaw);
    const double bank = bankOfTheTurn();
    const double degree = kPi / 180.0;
    if (!aided.aiding() || std::fabs(roll - bank) > degree || std::fabs(plainRoll) > 0.5 * bank) {
        std::fprintf(stderr,
                     "check failed: aiding %d, aided roll %.4f, described roll %.4f, bank %.4f\n",
                     aided.aiding() ? 1 : 0, roll, plainRoll, bank);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!estimatorsBehave()) {
        return 1;
    }
    // --steps=described:N or --steps=aided:N: only N steps of one kind.
    std::string kind;
    unsigned long long steps = 0;
    if (stepsOption(argc, argv, kind, steps)) {
        if (kind != "described" && kind != "aided") {
            std::fprintf(stderr, "usage: %s [--steps=described|aided:N]\n", argv[0]);
            return 2;
        }
        AidedAHRS estimator(kind == "aided" ? AidedTuning() : described());
        const std::vector<Sample>& all = samples();
        float time = 0.0f;
        for (unsigned long long n = 0; n < steps; ++n) {
            step(estimator, all[n & (kSamples - 1)], time);
        }
        benchmark::DoNotOptimize(estimator.getW());
        return 0;
    }
    return runBenchmarks(argc, argv);
}
