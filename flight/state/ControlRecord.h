// What one control pass read and sent, as the pass filled it: its log line is written from
// this record and telemetry reads it as the pass published it. Every RC read keeps its own
// value in the order the pass takes them (the receiver may deliver a new frame between two
// reads of one channel). Fields are 4-byte values only, so a record has no padding to publish.
// A new value of the pass goes in as one more field, filled where the pass takes it.
#pragma once

#include <cstdint>

#include "flight/settings/Settings.h"

struct ControlRecord {
    // The pass's RC reads, in order: each is what the pass was given for its channel at that
    // point (the failsafe's reading while the signal is lost).
    enum Read {
        MotorSent,         // channel 2, sent to the motor
        ThrottleLogged,    // channel 2, for the log
        PassThroughSent,   // channel 3, sent to the pass-through output
        Channel3Logged,    // channel 3, for the log
        ThrottleForPitch,  // channel 2, for the pitch reference
        Channel1Logged,
        Channel0Logged,
        Channel5Logged,
        ModeLogged,       // channel 4, for the log
        ModeForChoice,    // channel 4, choosing manual or stabilised
        PitchSent,        // channel 1, sent to the pitch output
        RollASent,        // channel 0, sent to the first roll output
        RollBSent,        // channel 5, sent to the second roll output
        PitchForCommand,  // channel 1, for the logged pitch command
        RollAForCommand,  // channel 0, for the logged first roll command
        RollBForCommand,  // channel 5, for the logged second roll command
        kReads
    };
    int32_t rc[kReads];

    // The flight state as the corrections read it.
    float pitch;
    float q;
    float roll;
    float p;
    int32_t pitchCorrection;
    int32_t rollCorrection;
    int32_t stabilised;  // 1: the mode switch chose the corrections
    int32_t signalLost;  // 1: the failsafe flew this pass
    int32_t motorArmed;  // 1: the throttle was seen closed since the start; the motor follows it

    // The width each output was sent this pass, microseconds; 0 for an output not driven.
    int32_t sentUs[kOutputChannelCount];
    // Each output's command as the pass shows it: the logged commands of the pitch and roll
    // outputs (from their own reads), and for the motor and the pass-through output, which the
    // log does not show, the width their logged reading gives; 0 for an output not driven.
    int32_t commandUs[kOutputChannelCount];

    // The flight state as the log line reads it, after everything was sent.
    float logTime;
    float logRoll;
    float logPitch;

    // The RC reading shown for channels 0 to 5: the read taken for the log line.
    int32_t channelShown(int channel) const {
        static constexpr Read kShown[] = {Channel0Logged, Channel1Logged, ThrottleLogged,
                                          Channel3Logged, ModeLogged,     Channel5Logged};
        return rc[kShown[channel]];
    }
    static constexpr int kChannelsShown = 6;
};
