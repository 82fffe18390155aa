#include "flight/loops/ControlLoop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "flight/Console.h"
#include "flight/logging/LogLineFormatter.h"
#include "flight/settings/Settings.h"
#include "flight/state/FlightState.h"
#include "platform/Platform.h"

namespace {

// The outputs in the order they are brought up, and the order their frequency is set.
constexpr int kSetUpOrder[] = {0, 1, 6, 2, 3};
constexpr int kFrequencyOrder[] = {0, 1, 2, 3, 6};

// Throttle at rest, and the pitch the aircraft is trimmed to per microsecond of throttle.
constexpr int kThrottleRestUs = 1090;
constexpr double kPitchPerThrottleRad = 0.5;
constexpr double kThrottleScale = 1000.0;

// Truncation toward zero. An attitude gone non-finite or out of range must not make the
// conversion undefined: NaN gives no correction, the rest saturates.
int truncateToInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// A command from a channel reading and corrections, saturated instead of overflowing.
int command(int reading, int correction = 0, int share = 0) {
    long long sum = static_cast<long long>(reading) + correction + share;
    if (sum > INT_MAX) {
        return INT_MAX;
    }
    if (sum < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(sum);
}

// The pass as its log line shows it, and the widths sent to the motor and the pass-through
// output, for telemetry.
void publishPass(int channel0, int channel1, int throttle, int channel3, int modeSwitch,
                 int channel5, int pitchCommand, int rollCommandA, int rollCommandB,
                 int passThroughCommand, int motorCommand) {
    const int readings[kRcReadingsShown] = {channel0, channel1,   throttle,
                                            channel3, modeSwitch, channel5};
    for (int channel = 0; channel < kRcReadingsShown; ++channel) {
        rcReadings[channel] = readings[channel];
    }
    outputCommands[ControlLoop::kPitchOut] = pitchCommand;
    outputCommands[ControlLoop::kPassThroughOut] = passThroughCommand;
    outputCommands[ControlLoop::kRollOutA] = rollCommandA;
    outputCommands[ControlLoop::kRollOutB] = rollCommandB;
    outputCommands[ControlLoop::kMotorOut] = motorCommand;
}

}  // namespace

ControlLoop::ControlLoop(std::unique_ptr<RCInput> input, std::unique_ptr<RCOutput> output,
                         std::string path, StatusLed& statusLed)
    : rcin(std::move(input)),
      rcout(std::move(output)),
      signal(dynamic_cast<const RCSignal*>(rcin.get())),
      logPath(std::move(path)),
      status(statusLed) {
    std::copy(std::begin(settings().outputRange), std::end(settings().outputRange), ranges);
}

int ControlLoop::rc(int channel) {
    return failsafe.lost() ? RCFailsafe::reading(channel) : rcin->read(channel);
}

int ControlLoop::inRange(int output, int width) const {
    return std::clamp(width, ranges[output].minUs, ranges[output].maxUs);
}

int ControlLoop::widthFrom(int output, int reading, int correction, int share) const {
    // Nothing received on the channel yet (or garbage): no pulse, whatever the corrections.
    if (reading <= 0) {
        return 0;
    }
    return inRange(output, command(reading, correction, share));
}

void ControlLoop::sendFrom(int output, int reading, int correction, int share) {
    rcout->set_duty_cycle(output,
                          static_cast<float>(widthFrom(output, reading, correction, share)));
}

void ControlLoop::start() {
    rcin->initialize();
    for (int channel : kSetUpOrder) {
        if (!rcout->initialize(channel)) {
            status.reportFailure();
            break;
        }
    }
    for (int channel : kFrequencyOrder) {
        rcout->set_frequency(channel, kServoFrequencyHz);
    }
    for (int channel : kSetUpOrder) {
        if (!rcout->enable(channel)) {
            status.reportFailure();
            break;
        }
    }
    rcout->set_duty_cycle(kMotorOut, static_cast<float>(inRange(kMotorOut, kMotorOffUs)));
    consoleLine("MOTOR OFF");
    log.open(logPath, std::ios::trunc);
    if (!log.is_open()) {
        std::fprintf(stderr, "Cannot create the control log %s: %s\n", logPath.c_str(),
                     std::strerror(errno));
    }
    log.close();
}

void ControlLoop::pass() {
    if (signal != nullptr) {
        switch (failsafe.judge(signal->wholeFrames(), platform::gpioTick())) {
            case RCFailsafe::Change::Lost:
                consoleLine("RC signal lost", ConsoleLevel::Problem);
                break;
            case RCFailsafe::Change::Regained:
                consoleLine("RC signal regained");
                break;
            case RCFailsafe::Change::None:
                break;
        }
        status.showSignalLost(failsafe.lost());
    }

    // Every channel is read afresh where it is used: the receiver's newest value each time.
    sendFrom(kMotorOut, rc(kThrottleIn));
    int throttle = rc(kThrottleIn);
    sendFrom(kPassThroughOut, rc(3));
    int channel3 = rc(3);

    double pitchReference =
        static_cast<double>(static_cast<long long>(rc(kThrottleIn)) - kThrottleRestUs) *
        kPitchPerThrottleRad / kThrottleScale;
    int pitchCorrection = truncateToInt((static_cast<double>(pitch) - pitchReference) * pitchGainP +
                                        static_cast<double>(q) * pitchGainD);
    int rollCorrection =
        truncateToInt(static_cast<double>(roll) * rollGainP + static_cast<double>(p) * rollGainD);
    int rollHalfPlus = (rollCorrection / rollSplitDivisor) * sgn<int>(rollCorrection);
    int rollHalfMinus = -(rollCorrection / rollSplitDivisor) * sgn<int>(rollCorrection);

    int channel1 = rc(1);
    int channel0 = rc(0);
    int channel5 = rc(5);
    int modeSwitch = rc(kModeSwitchIn);

    int pitchCommand;
    int rollCommandA;
    int rollCommandB;
    if (rc(kModeSwitchIn) > kStabilisedAbove) {
        sendFrom(kPitchOut, rc(1), pitchCorrection);
        sendFrom(kRollOutA, rc(0), rollCorrection, rollHalfPlus);
        sendFrom(kRollOutB, rc(5), rollCorrection, rollHalfMinus);
        pitchCommand = widthFrom(kPitchOut, rc(1), pitchCorrection);
        rollCommandA = widthFrom(kRollOutA, rc(0), rollCorrection, rollHalfPlus);
        rollCommandB = widthFrom(kRollOutB, rc(5), rollCorrection, rollHalfMinus);
    } else {
        sendFrom(kPitchOut, rc(1));
        sendFrom(kRollOutA, rc(0));
        sendFrom(kRollOutB, rc(5));
        pitchCommand = widthFrom(kPitchOut, rc(1));
        rollCommandA = widthFrom(kRollOutA, rc(0));
        rollCommandB = widthFrom(kRollOutB, rc(5));
    }

    publishPass(channel0, channel1, throttle, channel3, modeSwitch, channel5, pitchCommand,
                rollCommandA, rollCommandB, widthFrom(kPassThroughOut, channel3),
                widthFrom(kMotorOut, throttle));

    const LogLineFormatter::ControlValues values{static_cast<float>(tsum),
                                                 throttle,
                                                 channel3,
                                                 static_cast<float>(roll),
                                                 static_cast<float>(pitch),
                                                 channel0,
                                                 channel5,
                                                 channel1,
                                                 modeSwitch,
                                                 rollCommandA,
                                                 rollCommandB,
                                                 pitchCommand};
    char line[LogLineFormatter::kControlLineCapacity];
    const size_t length = LogLineFormatter::controlLine(values, line);
    log.open(logPath, std::ios::app);
    log.write(line, static_cast<std::streamsize>(length));
    log.flush();
    log.close();

    platform::usleep(kPassPauseUs);
}
