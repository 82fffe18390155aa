// What an RC input that decodes the receiver's frames itself can tell about the signal behind
// its values. The first-generation decoder sees every frame; the second-generation board's
// channel files show only the widths its co-processor decoded last, so that input cannot tell
// a lost signal and does not offer this.
#pragma once

#include <cstdint>

class RCSignal {
  public:
    // Frames that brought every channel, counted from 1 (0: none yet; the count skips 0 when
    // it wraps), and the pigpio tick, in wrapping microseconds, at which the latest one ended.
    struct WholeFrames {
        uint32_t count;
        uint32_t lastTick;
    };

    virtual ~RCSignal() = default;
    // Any thread, while the decoder runs on its own.
    virtual WholeFrames wholeFrames() const = 0;
};
