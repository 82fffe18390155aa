// The control pass's judgement of the pilot's signal, from an RC input that records its whole
// frames: lost when no whole frame has ended for half a second, or none ever has. While it is
// lost the pass flies the failsafe instead of the sticks: motor off, stabilised, sticks
// centred, a wings-level glide.
#pragma once

#include <cstdint>

#include "drivers/common/RCSignal.h"

class RCFailsafe {
  public:
    static constexpr uint32_t kLostAfterUs = 500000;
    static constexpr int kMotorOffUs = 1090;
    static constexpr int kStickCentreUs = 1500;
    static constexpr int kStabilisedUs = 1500;  // the mode switch's lowest stabilised value

    enum class Change { None, Lost, Regained };

    // Once a pass, with the input's record and pigpio's tick now. Once lost, only a frame that
    // came after the last judgement gives the sticks back: a loss longer than the tick
    // counter's wrap must not look fresh again.
    Change judge(RCSignal::WholeFrames frames, uint32_t nowTick);
    bool lost() const { return signalLost; }

    // What the failsafe reads for an RC channel: throttle channel 2 at motor off, mode switch
    // channel 4 stabilised, every other channel centred.
    static int reading(int channel);

  private:
    bool signalLost = false;
    uint32_t framesSeen = 0;
};
