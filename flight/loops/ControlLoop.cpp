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

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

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

// The other way round, saturated: the most negative int has no positive twin.
int negated(int value) {
    return value == INT_MIN ? INT_MAX : -value;
}

}  // namespace

ControlLoop::ControlLoop(std::unique_ptr<RCInput> input, std::unique_ptr<RCOutput> output,
                         std::string path, StatusLed& statusLed)
    : rcin(std::move(input)),
      rcout(std::move(output)),
      signal(dynamic_cast<const RCSignal*>(rcin.get())),
      arming(settings().armingThrottleMaxUs),
      levelRollRad(settings().levelRollDeg * kRadiansPerDegree),
      levelPitchRad(settings().levelPitchDeg * kRadiansPerDegree),
      logPath(std::move(path)),
      status(statusLed) {
    std::copy(std::begin(settings().outputRange), std::end(settings().outputRange), ranges);
    for (int output = 0; output < kOutputChannelCount; ++output) {
        reversed[output] = settings().outputReversed[output] != 0;
    }
}

int ControlLoop::towards(int output, int correction) const {
    return reversed[output] ? negated(correction) : correction;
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

void ControlLoop::send(ControlRecord& record, int output, int reading, int correction, int share) {
    record.sentUs[output] = widthFrom(output, reading, correction, share);
    rcout->set_duty_cycle(output, static_cast<float>(record.sentUs[output]));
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
    ControlRecord record{};
    // One set of gains for the whole pass, whatever a ground station puts meanwhile.
    const ControlGains::Gains gains = controlGains().read();
    judgeSignal(record);
    fly(record, gains);
    // The log line's reads of the flight state, after everything was sent.
    record.logTime = static_cast<float>(tsum);
    record.logRoll = roll;
    record.logPitch = pitch;
    published.control.publish(record);
    writeLogLine(record);
    platform::usleep(kPassPauseUs);
}

void ControlLoop::judgeSignal(ControlRecord& record) {
    if (signal == nullptr) {
        return;
    }
    const RCSignal::WholeFrames frames = signal->wholeFrames();
    wholeFrameSeen = wholeFrameSeen || frames.count != 0;
    switch (failsafe.judge(frames, platform::gpioTick())) {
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
    record.signalLost = failsafe.lost() ? 1 : 0;
}

// Only what the receiver sent counts towards arming: a whole frame decoded, or a value other
// than 0 in the channel file (0 is what a missing file reads); never the failsafe's stand-in.
void ControlLoop::armMotor(ControlRecord& record, int throttle) {
    const bool real = !failsafe.lost() && (signal != nullptr ? wholeFrameSeen : throttle != 0);
    switch (arming.judge(throttle, real)) {
        case MotorArming::Change::HeldOff:
            consoleLine("Throttle not closed: motor held off", ConsoleLevel::Problem);
            break;
        case MotorArming::Change::Armed:
            consoleLine("Motor armed");
            break;
        case MotorArming::Change::None:
            break;
    }
    record.motorArmed = arming.armed() ? 1 : 0;
}

void ControlLoop::fly(ControlRecord& record, const ControlGains::Gains& gains) {
    using Read = ControlRecord::Read;
    int32_t* reads = record.rc;
    // Every channel is read afresh where it is used: the receiver's newest value each time.
    reads[Read::MotorSent] = rc(kThrottleIn);
    armMotor(record, reads[Read::MotorSent]);
    send(record, kMotorOut, motorReading(reads[Read::MotorSent]));
    reads[Read::ThrottleLogged] = rc(kThrottleIn);
    reads[Read::PassThroughSent] = rc(3);
    send(record, kPassThroughOut, reads[Read::PassThroughSent]);
    reads[Read::Channel3Logged] = rc(3);

    reads[Read::ThrottleForPitch] = rc(kThrottleIn);
    correct(record, gains);
    const int rollCorrection = record.rollCorrection;
    const int rollHalfPlus = (rollCorrection / rollSplitDivisor) * sgn<int>(rollCorrection);
    const int rollHalfMinus = -(rollCorrection / rollSplitDivisor) * sgn<int>(rollCorrection);

    reads[Read::Channel1Logged] = rc(1);
    reads[Read::Channel0Logged] = rc(0);
    reads[Read::Channel5Logged] = rc(5);
    reads[Read::ModeLogged] = rc(kModeSwitchIn);

    reads[Read::ModeForChoice] = rc(kModeSwitchIn);
    record.stabilised = reads[Read::ModeForChoice] > kStabilisedAbove ? 1 : 0;
    // Manual mode sends and logs the sticks alone.
    const bool on = record.stabilised != 0;
    const int pitch = on ? towards(kPitchOut, record.pitchCorrection) : 0;
    const int rollA[2] = {on ? towards(kRollOutA, rollCorrection) : 0,
                          on ? towards(kRollOutA, rollHalfPlus) : 0};
    const int rollB[2] = {on ? towards(kRollOutB, rollCorrection) : 0,
                          on ? towards(kRollOutB, rollHalfMinus) : 0};
    reads[Read::PitchSent] = rc(1);
    send(record, kPitchOut, reads[Read::PitchSent], pitch);
    reads[Read::RollASent] = rc(0);
    send(record, kRollOutA, reads[Read::RollASent], rollA[0], rollA[1]);
    reads[Read::RollBSent] = rc(5);
    send(record, kRollOutB, reads[Read::RollBSent], rollB[0], rollB[1]);

    int32_t* shown = record.commandUs;
    reads[Read::PitchForCommand] = rc(1);
    shown[kPitchOut] = widthFrom(kPitchOut, reads[Read::PitchForCommand], pitch);
    reads[Read::RollAForCommand] = rc(0);
    shown[kRollOutA] = widthFrom(kRollOutA, reads[Read::RollAForCommand], rollA[0], rollA[1]);
    reads[Read::RollBForCommand] = rc(5);
    shown[kRollOutB] = widthFrom(kRollOutB, reads[Read::RollBForCommand], rollB[0], rollB[1]);
    shown[kMotorOut] = widthFrom(kMotorOut, motorReading(reads[Read::ThrottleLogged]));
    shown[kPassThroughOut] = widthFrom(kPassThroughOut, reads[Read::Channel3Logged]);
}

// The described law's arithmetic with the gains in force, the angles taken from the airframe's
// level (with the board mounted level, the very numbers of the described law).
void ControlLoop::correct(ControlRecord& record, const ControlGains::Gains& gains) const {
    record.pitch = pitch;
    record.q = q;
    record.roll = roll;
    record.p = p;
    const double pitchReference =
        static_cast<double>(static_cast<long long>(record.rc[ControlRecord::ThrottleForPitch]) -
                            kThrottleRestUs) *
        kPitchPerThrottleRad / kThrottleScale;
    record.pitchCorrection = truncateToInt(
        (static_cast<double>(record.pitch) - levelPitchRad - pitchReference) * gains.pitchP +
        static_cast<double>(record.q) * gains.pitchD);
    record.rollCorrection =
        truncateToInt((static_cast<double>(record.roll) - levelRollRad) * gains.rollP +
                      static_cast<double>(record.p) * gains.rollD);
}

void ControlLoop::writeLogLine(const ControlRecord& record) {
    using Read = ControlRecord::Read;
    const LogLineFormatter::ControlValues values{record.logTime,
                                                 record.rc[Read::ThrottleLogged],
                                                 record.rc[Read::Channel3Logged],
                                                 record.logRoll,
                                                 record.logPitch,
                                                 record.rc[Read::Channel0Logged],
                                                 record.rc[Read::Channel5Logged],
                                                 record.rc[Read::Channel1Logged],
                                                 record.rc[Read::ModeLogged],
                                                 record.commandUs[kRollOutA],
                                                 record.commandUs[kRollOutB],
                                                 record.commandUs[kPitchOut]};
    char line[LogLineFormatter::kControlLineCapacity];
    const size_t length = LogLineFormatter::controlLine(values, line);
    log.open(logPath, std::ios::app);
    log.writeLine(line, length, static_cast<double>(record.logTime));
    log.close();
}
