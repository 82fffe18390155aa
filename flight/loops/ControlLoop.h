// The control thread's work: pass the pilot's RC commands to the servo and motor outputs and,
// while the mode switch reads above 1499, add stateless proportional-derivative corrections
// for pitch and roll from the attitude and body rates of the flight state. An input that records
// its whole frames is watched: while its signal is lost the pass flies the failsafe instead of
// the sticks. Every width sent stays within its output's range.
//
// Fitted to the airframe by the settings: the gains (read once a pass from ControlGains, so a
// ground station may change them in flight), the outputs whose servo is mounted the other way
// round (their correction is negated, the sticks pass as sent) and how the board sits in the
// airframe (the law levels the aircraft, not the board; the log keeps the estimate as
// measured). The motor stays off after the start until the throttle has been seen closed.
#pragma once

#include <memory>
#include <string>

#include "drivers/common/RCInput.h"
#include "drivers/common/RCOutput.h"
#include "drivers/common/RCSignal.h"
#include "flight/StatusLed.h"
#include "flight/logging/LogStream.h"
#include "flight/loops/MotorArming.h"
#include "flight/loops/RCFailsafe.h"
#include "flight/settings/ControlGains.h"
#include "flight/settings/Settings.h"
#include "flight/state/ControlRecord.h"

template <typename T>
int sgn(T v) {
    return (T(0) < v) - (v < T(0));
}

class ControlLoop {
  public:
    // RC channels (inputs) and outputs of the airframe.
    static constexpr int kThrottleIn = 2;
    static constexpr int kModeSwitchIn = 4;
    static constexpr int kMotorOut = 6;
    static constexpr int kPitchOut = 0;
    static constexpr int kRollOutA = 2;  // receives the smaller share of a negative correction
    static constexpr int kRollOutB = 3;
    static constexpr int kPassThroughOut = 1;
    static constexpr int kStabilisedAbove = 1499;  // mode switch
    static constexpr int kMotorOffUs = RCFailsafe::kMotorOffUs;
    static constexpr float kServoFrequencyHz = 50.0f;
    static constexpr unsigned kPassPauseUs = 9500;

    ControlLoop(std::unique_ptr<RCInput> input, std::unique_ptr<RCOutput> output,
                std::string logPath, StatusLed& status);
    ControlLoop(const ControlLoop&) = delete;
    ControlLoop& operator=(const ControlLoop&) = delete;

    // Initialises the RC input and the outputs, stops the motor and creates the control log (a
    // new file: one that cannot be created is said on standard error). Output failures colour
    // the LED Red; the loop runs on regardless.
    void start();
    // One pass: read, correct, send, publish what it read and sent, log one line from that
    // record, sleep.
    void pass();

    // The described law's gains, formed from one base gain: the defaults of the settings'
    // gains, which the pass flies with.
    static constexpr int gainBase = 100;
    static constexpr int rollSplitDivisor = 2;
    static constexpr double pitchGainP = static_cast<double>(gainBase * 2);
    static constexpr double pitchGainD = static_cast<double>(gainBase) * 0.3;
    static constexpr double rollGainP = static_cast<double>(gainBase);
    static constexpr double rollGainD = static_cast<double>(gainBase) * -0.35;

  private:
    // The pilot's channel, or the failsafe's while the signal is lost.
    int rc(int channel);
    int inRange(int output, int width) const;
    // The width an output is sent for an RC reading and the corrections added to it, and the
    // sending of it, kept in the pass's record.
    int widthFrom(int output, int reading, int correction = 0, int share = 0) const;
    void send(ControlRecord& record, int output, int reading, int correction = 0, int share = 0);

    // The steps of a pass, each filling its part of the record.
    void judgeSignal(ControlRecord& record);
    void armMotor(ControlRecord& record, int throttle);
    // The throttle reading the motor is sent: motor off until it is armed. A reading of
    // nothing stays nothing (no pulse), as on every output.
    int motorReading(int throttle) const {
        return arming.armed() || throttle <= 0 ? throttle : kMotorOffUs;
    }
    void fly(ControlRecord& record, const ControlGains::Gains& gains);
    void correct(ControlRecord& record, const ControlGains::Gains& gains) const;
    // A correction as an output takes it: negated for a reversed servo.
    int towards(int output, int correction) const;
    void writeLogLine(const ControlRecord& record);

    std::unique_ptr<RCInput> rcin;
    std::unique_ptr<RCOutput> rcout;
    const RCSignal* signal;  // null: the input cannot tell a lost signal
    RCFailsafe failsafe;
    bool wholeFrameSeen = false;  // the input's decoder has ended a whole frame since the start
    MotorArming arming;
    OutputRange ranges[kOutputChannelCount];
    bool reversed[kOutputChannelCount];
    double levelRollRad;
    double levelPitchRad;
    std::string logPath;
    LogStream log;
    StatusLed& status;
};
