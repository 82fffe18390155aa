// First-generation RC input: decodes the receiver's PPM signal on GPIO 4 from pigpio's edge
// alerts. Each channel is the time between two falling edges; a long gap starts a frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "drivers/common/RCInput.h"
#include "drivers/common/RCSignal.h"

class RCInput_Orvik : public RCInput, public RCSignal {
  public:
    RCInput_Orvik();
    ~RCInput_Orvik() override;
    RCInput_Orvik(const RCInput_Orvik&) = delete;
    RCInput_Orvik& operator=(const RCInput_Orvik&) = delete;

    void initialize() override;
    int read(int channel) override;
    WholeFrames wholeFrames() const override;

    // Runs on pigpio's alert thread.
    void ppmOnEdge(int gpio, int level, uint32_t tick);
    static void ppmOnEdgeTrampolin(int gpio, int level, uint32_t tick, void* userdata);

  private:
    uint32_t sampleRateUs = 1;
    uint32_t inputGpio = 4;
    uint32_t syncGapUs = 4000;
    uint32_t channelCount = 8;
    // Written by the alert thread, read by the control thread; one whole value each. 0 until
    // a frame fills a channel: no pulse, so nothing moves on a value never received.
    std::array<std::atomic<float>, 8> pulseWidths;
    // The alert thread's own.
    uint32_t nextChannel = 0;
    uint32_t lastFallTick = 0;
    uint32_t lastInterval = 0;
    // Set by a pause: a frame counts as whole only when it began after one.
    bool framedByPause = false;
    // Written by the alert thread when a frame's last channel arrives: the tick first, then the
    // count that publishes it.
    std::atomic<uint32_t> wholeFrameTick{0};
    std::atomic<uint32_t> wholeFrameCount{0};
    bool alertRegistered = false;
};
