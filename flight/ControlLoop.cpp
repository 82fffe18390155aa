/*
 * Flies the aircraft one pass at a time: receiver readings and the current attitude become servo
 * and motor commands, which are then published for telemetry and appended to the control log.
 * start() has to run once before the first pass(), since it brings up the receiver input and the
 * outputs and empties the log. Attitude, rates and gains are only read here, while rcReadings and
 * outputCommands are written for others to show. The small helpers keep out-of-range numbers from
 * overflowing on their way to a command.
 */
#include "flight/ControlLoop.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "flight/Console.h"
#include "flight/FlightState.h"
#include "flight/LogLineFormatter.h"
#include "platform/Platform.h"

namespace {

// The outputs in the order they are brought up, and the order their frequency is set.
constexpr int kSetUpOrder[] = {0, 1, 6, 2, 3};
// The same five outputs as in kSetUpOrder. An output added to one list belongs in the other too,
// or it would run without its frequency set or never be enabled.
constexpr int kFrequencyOrder[] = {0, 1, 2, 3, 6};

// Throttle at rest, and the pitch the aircraft is trimmed to per microsecond of throttle.
constexpr int kThrottleRestUs = 1090;
// Divided by kThrottleScale where it is used, so it amounts to half a radian per 1000 µs of
// throttle.
constexpr double kPitchPerThrottleRad = 0.5;
constexpr double kThrottleScale = 1000.0;

// Truncation toward zero. An attitude gone non-finite or out of range must not make the
// conversion undefined: NaN gives no correction, the rest saturates.
int truncateToInt(double value) {
    // NaN fails both range comparisons below and would reach the cast, so it needs a test of its
    // own.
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
    // Three ints always fit in a long long, so the sum is exact before it is clamped: 1500 + 90 +
    // 30 gives 1620.
    long long sum = static_cast<long long>(reading) + correction + share;
    if (sum > INT_MAX) {
        return INT_MAX;
    }
    if (sum < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(sum);
}

// The pass as its log line shows it, for telemetry.
void publishPass(int channel0, int channel1, int throttle, int channel3, int modeSwitch,
                 int channel5, int pitchCommand, int rollCommandA, int rollCommandB) {
    // The position in this array is the channel number telemetry shows, so throttle stands at 2
    // and the mode switch at 4.
    const int readings[kRcReadingsShown] = {channel0, channel1,   throttle,
                                            channel3, modeSwitch, channel5};
    for (int channel = 0; channel < kRcReadingsShown; ++channel) {
        rcReadings[channel] = readings[channel];
    }
    outputCommands[ControlLoop::kPitchOut] = pitchCommand;
    outputCommands[ControlLoop::kPassThroughOut] = channel3;
    outputCommands[ControlLoop::kRollOutA] = rollCommandA;
    outputCommands[ControlLoop::kRollOutB] = rollCommandB;
    outputCommands[ControlLoop::kMotorOut] = throttle;
}

}  // namespace

// Takes over the input and output, which must not be null because start() and pass() dereference
// them. No device is touched until start().
ControlLoop::ControlLoop(std::unique_ptr<RCInput> input, std::unique_ptr<RCOutput> output,
                         std::string path, StatusLed& statusLed)
    : rcin(std::move(input)),
      rcout(std::move(output)),
      logPath(std::move(path)),
      status(statusLed) {}

void ControlLoop::start() {
    rcin->initialize();
    for (int channel : kSetUpOrder) {
        // The first failure is shown on the status LED and ends this loop only; the frequency and
        // enable steps still follow.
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
    // Sent once the outputs are enabled, so the motor is told to stay off until the first pass
    // hands it the throttle channel.
    rcout->set_duty_cycle(kMotorOut, static_cast<float>(kMotorOffUs));
    consolePrintf(ConsoleLevel::Info, "MOTOR OFF\n");
    // Creates or empties the file, because each pass appends to it. A failure is only reported,
    // and flying does not depend on the log.
    log.open(logPath, std::ios::trunc);
    if (!log.is_open()) {
        std::fprintf(stderr, "Cannot create the control log %s: %s\n", logPath.c_str(),
                     std::strerror(errno));
    }
    log.close();
}

void ControlLoop::pass() {
    RCInput& in = *rcin;
    RCOutput& out = *rcout;

    // Every channel is read afresh where it is used: the receiver's newest value each time.
    out.set_duty_cycle(kMotorOut, static_cast<float>(in.read(kThrottleIn)));
    int throttle = in.read(kThrottleIn);
    out.set_duty_cycle(kPassThroughOut, static_cast<float>(in.read(3)));
    int channel3 = in.read(3);

    // With throttle at 1490 the reference is (1490 - 1090) * 0.5 / 1000 = 0.2 rad, so a pitch of
    // 0.2 needs no proportional correction. The subtraction is done in long long so that an
    // extreme reading cannot overflow it.
    double pitchReference =
        static_cast<double>(static_cast<long long>(in.read(kThrottleIn)) - kThrottleRestUs) *
        kPitchPerThrottleRad / kThrottleScale;
    int pitchCorrection = truncateToInt((static_cast<double>(pitch) - pitchReference) * pitchGainP +
                                        static_cast<double>(q) * pitchGainD);
    int rollCorrection =
        truncateToInt(static_cast<double>(roll) * rollGainP + static_cast<double>(p) * rollGainD);
    // Multiplying by the sign makes this share positive for either roll direction, given a
    // positive divisor, and the next one its negative. With a divisor of 3, a correction of 90
    // moves output A by 90 + 30 = 120 and B by 90 - 30 = 60; with -90, A moves by -60 and B by
    // -120. The divisor must not be zero.
    int rollHalfPlus = (rollCorrection / rollSplitDivisor) * sgn<int>(rollCorrection);
    int rollHalfMinus = -(rollCorrection / rollSplitDivisor) * sgn<int>(rollCorrection);

    int channel1 = in.read(1);
    int channel0 = in.read(0);
    int channel5 = in.read(5);
    int modeSwitch = in.read(kModeSwitchIn);

    int pitchCommand;
    int rollCommandA;
    int rollCommandB;
    // Strictly above the threshold the corrections are added; at or below it the sticks go
    // straight to the servos.
    if (in.read(kModeSwitchIn) > kStabilisedAbove) {
        out.set_duty_cycle(kPitchOut, static_cast<float>(command(in.read(1), pitchCorrection)));
        out.set_duty_cycle(kRollOutA,
                           static_cast<float>(command(in.read(0), rollCorrection, rollHalfPlus)));
        out.set_duty_cycle(kRollOutB,
                           static_cast<float>(command(in.read(5), rollCorrection, rollHalfMinus)));
        // Worked out from new readings for the log and telemetry, so these can be slightly newer
        // than what the servos were just sent.
        pitchCommand = command(in.read(1), pitchCorrection);
        rollCommandA = command(in.read(0), rollCorrection, rollHalfPlus);
        rollCommandB = command(in.read(5), rollCorrection, rollHalfMinus);
    } else {
        out.set_duty_cycle(kPitchOut, static_cast<float>(in.read(1)));
        out.set_duty_cycle(kRollOutA, static_cast<float>(in.read(0)));
        out.set_duty_cycle(kRollOutB, static_cast<float>(in.read(5)));
        pitchCommand = in.read(1);
        rollCommandA = in.read(0);
        rollCommandB = in.read(5);
    }

    publishPass(channel0, channel1, throttle, channel3, modeSwitch, channel5, pitchCommand,
                rollCommandA, rollCommandB);

    // Filled by position, so the order must follow the fields of ControlValues. Most neighbours
    // are ints, and a swapped pair would compile and mislabel the log.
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
    // Opened and closed in every pass, so each finished line has left the program's buffers before
    // the next pass. If the open fails, the write does nothing and the pass carries on.
    log.open(logPath, std::ios::app);
    log.write(line, static_cast<std::streamsize>(length));
    log.flush();
    log.close();

    // The pause comes on top of the pass's own work, so passes start further apart than
    // kPassPauseUs.
    platform::usleep(kPassPauseUs);
}
