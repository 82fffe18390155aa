// One attitude-estimator step, AHRS::updateIMU, beside a plain single-precision Mahony IMU
// update written here from the textbook equations (proportional gain 2 on the half error,
// no integral term, the same fast inverse square root), fed the same samples.
//
// updateIMU reads its two sensors itself, so it runs here on two stand-in sensors that hand
// out the next sample of a few thousand realistic ones (gentle manoeuvres with noise, in the
// sensors' own axes). The textbook filter is measured the same way: a step that reads the same
// two stand-ins with the same calls, then updates, so whole step compares with whole step.
// What the stand-ins cost on their own is measured beside both, so own share (a step less its
// stand-ins) compares with own share too. The textbook filter fed straight from the array,
// inlined and out of line, shows what the loop costs without any sensor calls.
//
// Before measuring, the program checks over every float that the estimator's product with the
// reciprocal of standard gravity rounds as the quotient does, and exits with 1 if not.
//
// With --steps=ahrs:N, --steps=standins:N, --steps=textbook-standins:N or --steps=baseline:N
// the program only makes N steps of one kind and exits, for an instruction count taken from outside
// (valgrind
// --tool=callgrind); scripts/bench.sh takes the difference of N and 0 steps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "drivers/common/InertialSensor.h"
#include "flight/estimator/AHRS.h"

namespace {

constexpr size_t kSamples = 4096;
constexpr float kDt = 1.0f / 130.0f;
constexpr double kGravity = 9.80665;

struct Sample {
    float ax, ay, az, gx, gy, gz, mx, my, mz;
};

// Slow rolls and pitches of up to about 20 degrees, rates to match, accelerometer and
// gyroscope noise; sensor axes (body x = -sensor y, body y = sensor x).
const std::vector<Sample>& samples() {
    static const std::vector<Sample> built = [] {
        std::vector<Sample> out;
        out.reserve(kSamples);
        std::mt19937 random(2024);
        std::normal_distribution<double> accNoise(0.0, 0.08);
        std::normal_distribution<double> gyroNoise(0.0, 0.004);
        for (size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) * kDt;
            const double rollAngle = 0.35 * std::sin(0.7 * t);
            const double pitchAngle = 0.25 * std::sin(0.45 * t + 1.0);
            const double rollRate = 0.35 * 0.7 * std::cos(0.7 * t);
            const double pitchRate = 0.25 * 0.45 * std::cos(0.45 * t + 1.0);
            // Gravity in body axes for the attitude, body z up at rest.
            const double bx = -kGravity * std::sin(pitchAngle);
            const double by = kGravity * std::sin(rollAngle) * std::cos(pitchAngle);
            const double bz = kGravity * std::cos(rollAngle) * std::cos(pitchAngle);
            Sample s;
            s.ax = static_cast<float>(by + accNoise(random));
            s.ay = static_cast<float>(-bx + accNoise(random));
            s.az = static_cast<float>(bz + accNoise(random));
            s.gx = static_cast<float>(pitchRate + gyroNoise(random));
            s.gy = static_cast<float>(-rollRate + gyroNoise(random));
            s.gz = static_cast<float>(0.02 + gyroNoise(random));
            s.mx = 21.0f;
            s.my = -3.5f;
            s.mz = -42.0f;
            out.push_back(s);
        }
        return out;
    }();
    return built;
}

class SampleSensor : public InertialSensor {
  public:
    bool initialize() override { return true; }
    bool probe() override { return true; }
    void update() override {
        const Sample& s = samples()[next];
        next = (next + 1) & (kSamples - 1);
        ax = s.ax;
        ay = s.ay;
        az = s.az;
        gx = s.gx;
        gy = s.gy;
        gz = s.gz;
        mx = s.mx;
        my = s.my;
        mz = s.mz;
    }

  private:
    size_t next = 0;
};

void BM_AhrsUpdateIMU(benchmark::State& state) {
    samples();
    AHRS ahrs(std::make_unique<SampleSensor>(), std::make_unique<SampleSensor>());
    for (auto _ : state) {
        ahrs.updateIMU(kDt);
    }
    benchmark::DoNotOptimize(ahrs.getW());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The stand-ins' share of a step: both updates and the nine reads of each, through the
// interface as updateIMU makes them.
void readBoth(InertialSensor& one, InertialSensor& two, float (&v)[18]) {
    one.update();
    one.read_accelerometer(&v[0], &v[1], &v[2]);
    one.read_gyroscope(&v[3], &v[4], &v[5]);
    one.read_magnetometer(&v[6], &v[7], &v[8]);
    two.update();
    two.read_accelerometer(&v[9], &v[10], &v[11]);
    two.read_gyroscope(&v[12], &v[13], &v[14]);
    two.read_magnetometer(&v[15], &v[16], &v[17]);
}

void BM_SensorStandIns(benchmark::State& state) {
    samples();
    std::unique_ptr<InertialSensor> one = std::make_unique<SampleSensor>();
    std::unique_ptr<InertialSensor> two = std::make_unique<SampleSensor>();
    benchmark::DoNotOptimize(one.get());
    benchmark::DoNotOptimize(two.get());
    float v[18];
    for (auto _ : state) {
        readBoth(*one, *two, v);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The textbook filter: gyroscope in rad/s, accelerometer in any unit, quaternion scalar first.
struct Mahony {
    float q0 = 1.0f, q1 = 0.0f, q2 = 0.0f, q3 = 0.0f;
    float twoKp = 2.0f;

    static float fastInvSqrt(float v) {
        const float half = 0.5f * v;
        uint32_t i;
        std::memcpy(&i, &v, sizeof i);
        i = 0x5F3759DFu - (i >> 1);
        float y;
        std::memcpy(&y, &i, sizeof y);
        return y * (1.5f - half * y * y);
    }

    void update(float gx, float gy, float gz, float ax, float ay, float az, float dt) {
        if (!(ax == 0.0f && ay == 0.0f && az == 0.0f)) {
            const float n = fastInvSqrt(ax * ax + ay * ay + az * az);
            ax *= n;
            ay *= n;
            az *= n;
            const float vx = q1 * q3 - q0 * q2;
            const float vy = q0 * q1 + q2 * q3;
            const float vz = q0 * q0 - 0.5f + q3 * q3;
            const float ex = ay * vz - az * vy;
            const float ey = az * vx - ax * vz;
            const float ez = ax * vy - ay * vx;
            gx += twoKp * ex;
            gy += twoKp * ey;
            gz += twoKp * ez;
        }
        gx *= 0.5f * dt;
        gy *= 0.5f * dt;
        gz *= 0.5f * dt;
        const float a = q0, b = q1, c = q2;
        q0 += -b * gx - c * gy - q3 * gz;
        q1 += a * gx + c * gz - q3 * gy;
        q2 += a * gy - b * gz + q3 * gx;
        q3 += a * gz + b * gy - c * gx;
        const float n = fastInvSqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
        q0 *= n;
        q1 *= n;
        q2 *= n;
        q3 *= n;
    }
};

// The textbook step as updateIMU takes it: both stand-ins updated and read through the
// interface, the primary's readings turned into body axes and the filter updated.
__attribute__((noinline)) void textbookStepWithStandIns(Mahony& filter, InertialSensor& one,
                                                        InertialSensor& two) {
    float v[18];
    readBoth(one, two, v);
    filter.update(-v[4], v[3], v[5], -v[1], v[0], v[2], kDt);
}

void BM_MahonyWithStandIns(benchmark::State& state) {
    samples();
    std::unique_ptr<InertialSensor> one = std::make_unique<SampleSensor>();
    std::unique_ptr<InertialSensor> two = std::make_unique<SampleSensor>();
    benchmark::DoNotOptimize(one.get());
    benchmark::DoNotOptimize(two.get());
    Mahony filter;
    for (auto _ : state) {
        textbookStepWithStandIns(filter, *one, *two);
    }
    benchmark::DoNotOptimize(filter);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MahonyWithStandIns);

// Samples straight from the array, turned into body axes, as the filter needs them.
void BM_MahonyBaseline(benchmark::State& state) {
    const std::vector<Sample>& all = samples();
    Mahony filter;
    size_t next = 0;
    for (auto _ : state) {
        const Sample& s = all[next];
        next = (next + 1) & (kSamples - 1);
        filter.update(-s.gy, s.gx, s.gz, -s.ay, s.ax, s.az, kDt);
    }
    benchmark::DoNotOptimize(filter);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

__attribute__((noinline)) void stepOutOfLine(Mahony& filter, const Sample& s) {
    filter.update(-s.gy, s.gx, s.gz, -s.ay, s.ax, s.az, kDt);
}

void BM_MahonyBaselineOutOfLine(benchmark::State& state) {
    const std::vector<Sample>& all = samples();
    Mahony filter;
    size_t next = 0;
    for (auto _ : state) {
        const Sample& s = all[next];
        next = (next + 1) & (kSamples - 1);
        stepOutOfLine(filter, s);
    }
    benchmark::DoNotOptimize(filter);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MahonyBaselineOutOfLine);

BENCHMARK(BM_AhrsUpdateIMU);
BENCHMARK(BM_SensorStandIns);
BENCHMARK(BM_MahonyBaseline);

// The estimator scales acceleration to g with a product by the reciprocal of standard gravity
// where the filter's equations divide; the two must round to the same float for every input.
// All 2^32 bit patterns, a few seconds.
bool checkGravityScaling() {
    const double perG = 1.0 / kGravity;
    uint64_t differing = 0;
    for (uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; ++pattern) {
        const uint32_t bits = static_cast<uint32_t>(pattern);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const float quotient = static_cast<float>(value / kGravity);
        const float product = static_cast<float>(value * perG);
        uint32_t quotientBits, productBits;
        std::memcpy(&quotientBits, &quotient, sizeof quotientBits);
        std::memcpy(&productBits, &product, sizeof productBits);
        if (quotientBits != productBits && !(std::isnan(value) && std::isnan(product))) {
            ++differing;
        }
    }
    std::printf("check: gravity scaling, %llu of 4294967296 floats differ from the quotient\n",
                static_cast<unsigned long long>(differing));
    std::fflush(stdout);
    return differing == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind;
    unsigned long long steps = 0;
    if (stepsOption(argc, argv, kind, steps)) {
        const std::vector<Sample>& all = samples();
        if (kind == "ahrs") {
            AHRS ahrs(std::make_unique<SampleSensor>(), std::make_unique<SampleSensor>());
            for (unsigned long long n = 0; n < steps; ++n) {
                ahrs.updateIMU(kDt);
            }
            benchmark::DoNotOptimize(ahrs.getW());
        } else if (kind == "standins") {
            std::unique_ptr<InertialSensor> one = std::make_unique<SampleSensor>();
            std::unique_ptr<InertialSensor> two = std::make_unique<SampleSensor>();
            float v[18];
            for (unsigned long long n = 0; n < steps; ++n) {
                readBoth(*one, *two, v);
                benchmark::DoNotOptimize(v);
            }
        } else if (kind == "textbook-standins") {
            std::unique_ptr<InertialSensor> one = std::make_unique<SampleSensor>();
            std::unique_ptr<InertialSensor> two = std::make_unique<SampleSensor>();
            Mahony filter;
            for (unsigned long long n = 0; n < steps; ++n) {
                textbookStepWithStandIns(filter, *one, *two);
            }
            benchmark::DoNotOptimize(filter);
        } else if (kind == "baseline") {
            Mahony filter;
            for (unsigned long long n = 0; n < steps; ++n) {
                stepOutOfLine(filter, all[n & (kSamples - 1)]);
            }
            benchmark::DoNotOptimize(filter);
        } else {
            std::fprintf(stderr, "usage: %s [--steps=ahrs|standins|textbook-standins|baseline:N]\n",
                         argv[0]);
            return 2;
        }
        return 0;
    }
    if (!checkGravityScaling()) {
        return 1;
    }
    return runBenchmarks(argc, argv);
}
