#include "sim/OrvikBoard.h"

namespace sim {

namespace {
// The first generation's RC channel n is PWM controller output n + 3.
constexpr unsigned kFirstServoOutput = 3;
}  // namespace

OrvikBoard::OrvikBoard(int generation, bool startPpm)
    : boardGeneration(generation == 1 ? 1 : 2),
      inertial(attachInertialSensors(*this)),
      gnss(UbloxReceiver::attach(*this)) {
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
