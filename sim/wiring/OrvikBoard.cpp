#include "sim/wiring/OrvikBoard.h"

#include <random>

namespace sim {

namespace {
// The first generation's RC channel n is PWM controller output n + 3.
constexpr unsigned kFirstServoOutput = 3;

constexpr double kGravity = 9.80665;
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// One chip's errors: the spread of its bias from board to board (per axis, gaussian) and the
// noise of one sample.
struct ErrorSize {
    double biasSpread;
    double noise;
};
// MPU-9250 at its ±2 g and ±250 °/s ranges with the filters the driver selects: zero-g offsets
// of some tens of mg, zero-rate offsets of a few °/s, noise densities of 300 µg/√Hz and
// 0.01 °/s/√Hz over a bandwidth of about 100 Hz.
constexpr ErrorSize kMpuAccel{0.010 * kGravity, 0.003 * kGravity};
constexpr ErrorSize kMpuGyro{1.0 * kDegToRad, 0.1 * kDegToRad};
// The AK8963 as mounted: the board's own hard iron shifts it by some µT; 0.6 µT counts.
constexpr ErrorSize kAkField{5.0, 0.4};
// LSM9DS1: larger zero-g and zero-rate offsets, similar noise.
constexpr ErrorSize kLsmAccel{0.020 * kGravity, 0.003 * kGravity};
constexpr ErrorSize kLsmGyro{2.0 * kDegToRad, 0.1 * kDegToRad};
constexpr ErrorSize kLsmField{5.0, 0.3};
// The aircraft's own hard iron at each magnetometer's place (motor magnets, servo and battery
// currents, steel screws): up to 15 µT per axis, different for the two sensors because they
// sit in different places.
constexpr double kHardIronLimitUt = 15.0;

void draw(SensorErrors& errors, const ErrorSize& size, std::mt19937& boardDraw) {
    std::normal_distribution<double> spread(0.0, size.biasSpread);
    const double x = spread(boardDraw);
    const double y = spread(boardDraw);
    const double z = spread(boardDraw);
    errors.setBias({x, y, z});
    errors.setNoise(size.noise);
    errors.seed(static_cast<uint32_t>(boardDraw()));
}

void drawHardIron(SensorErrors& errors, std::mt19937& boardDraw) {
    std::uniform_real_distribution<double> offset(-kHardIronLimitUt, kHardIronLimitUt);
    const double x = offset(boardDraw);
    const double y = offset(boardDraw);
    const double z = offset(boardDraw);
    errors.setHardIron({x, y, z});
}

}  // namespace

OrvikBoard::OrvikBoard(int generation, bool startPpm)
    : boardGeneration(generation == 1 ? 1 : 2),
      inertial(attachInertialAndBarometer(*this)),
      gnss(attachReceiver(*this)) {
    if (boardGeneration == 1) {
        firstGeneration.emplace(attachBoardIo1(*this, startPpm));
    } else {
        secondGeneration.emplace(attachBoardIo2(*this));
    }
}

OrvikBoard::~OrvikBoard() {
    // Program threads use the chips below: end them before the chips go.
    stopThreads();
    firstGeneration.reset();
    secondGeneration.reset();
}

void OrvikBoard::applySensorErrors(uint32_t seed) {
    std::mt19937 boardDraw(seed);
    draw(inertial.mpu9250->accelErrors(), kMpuAccel, boardDraw);
    draw(inertial.mpu9250->gyroErrors(), kMpuGyro, boardDraw);
    draw(inertial.ak8963->fieldErrors(), kAkField, boardDraw);
    draw(inertial.lsm9ds1AccelGyro->accelErrors(), kLsmAccel, boardDraw);
    draw(inertial.lsm9ds1AccelGyro->gyroErrors(), kLsmGyro, boardDraw);
    draw(inertial.lsm9ds1Magnetometer->fieldErrors(), kLsmField, boardDraw);
    // Drawn after the parts' own errors, so that those stay what each seed gave before.
    drawHardIron(inertial.ak8963->fieldErrors(), boardDraw);
    drawHardIron(inertial.lsm9ds1Magnetometer->fieldErrors(), boardDraw);
}

double OrvikBoard::servoPulseUs(int channel) const {
    if (channel < 0 || channel >= kServoOutputs) {
        return 0.0;
    }
    if (firstGeneration) {
        return firstGeneration->pwmChip->output(kFirstServoOutput + static_cast<unsigned>(channel))
            .pulseUs;
    }
    return secondGeneration->pwm->pulseUs(static_cast<unsigned>(channel));
}

std::array<double, OrvikBoard::kServoOutputs> OrvikBoard::servoPulsesUs() const {
    std::array<double, kServoOutputs> pulses{};
    for (int channel = 0; channel < kServoOutputs; ++channel) {
        pulses[channel] = servoPulseUs(channel);
    }
    return pulses;
}

}  // namespace sim
