/*
 * Judges the pilot's signal lost or regained from the frame count and the last frame's tick, and
 * supplies the channel readings flown meanwhile.
 */
#include "flight/loops/RCFailsafe.h"

#include "flight/loops/ControlLoop.h"

RCFailsafe::Change RCFailsafe::judge(RCSignal::WholeFrames frames, uint32_t nowTick) {
    // Unsigned difference: the tick counter's wrap does no harm.
    const bool recent = frames.count != 0 && nowTick - frames.lastTick < kLostAfterUs;
    const bool newFrame = frames.count != framesSeen;
    framesSeen = frames.count;
    const bool wasLost = signalLost;
    // A signal still held needs only a recent frame; a lost one also needs the count to have
    // changed since the previous judgement.
    signalLost = wasLost ? !(recent && newFrame) : !recent;
    if (signalLost == wasLost) {
        return Change::None;
    }
    return signalLost ? Change::Lost : Change::Regained;
}

int RCFailsafe::reading(int channel) {
    switch (channel) {
        case ControlLoop::kThrottleIn:
            return kMotorOffUs;
        case ControlLoop::kModeSwitchIn:
            return kStabilisedUs;
        default:
            return kStickCentreUs;
    }
}
