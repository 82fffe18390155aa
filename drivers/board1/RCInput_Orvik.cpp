/*
 * Turns falling edges of the PPM line into pulse widths. The pigpio alert thread enters through
 * the trampoline, which passes each edge to ppmOnEdge(); the time since the previous falling edge
 * is either a frame gap or the next channel's width. read() and wholeFrames() pick up the results
 * from other threads through atomics. initialize() starts the library and registers the alert, so
 * no width arrives before it has run.
 */
#include "RCInput_Orvik.h"

#include <cstdio>

#include "drivers/board1/PwmOutputEnable.h"
#include "drivers/common/BoardMap.h"
#include "platform/Platform.h"

namespace {

// pigpio: the PCM peripheral times the sampling; GPIO mode 0 is input.
constexpr unsigned kClockPeripheralPcm = 1;
constexpr unsigned kClockSource = 0;
constexpr unsigned kPpmGpio = BoardMap::kPpmGpio;
constexpr unsigned kGpioModeInput = 0;
constexpr int kLevelLow = 0;

}  // namespace

RCInput_Orvik::RCInput_Orvik() {
    for (auto& width : pulseWidths) {
        width.store(0.0f, std::memory_order_relaxed);
    }
}

RCInput_Orvik::~RCInput_Orvik() {
    // No alert may reach this object once it is gone.
    if (alertRegistered) {
        platform::gpioSetAlertFuncEx(inputGpio, nullptr, nullptr);
    }
}

void RCInput_Orvik::initialize() {
    if (!PwmOutputEnable::enable()) {
        std::fputs("Output Enable not set. Are you root?", stderr);
    }
    // The clock must be configured before the library starts.
    platform::gpioCfgClock(sampleRateUs, kClockPeripheralPcm, kClockSource);
    platform::gpioInitialise();
    platform::gpioSetMode(kPpmGpio, kGpioModeInput);
    // Gives the first edge a time to measure from; set before the alert is registered, because
    // from then on the alert thread owns it.
    lastFallTick = platform::gpioTick();
    alertRegistered = platform::gpioSetAlertFuncEx(inputGpio, ppmOnEdgeTrampolin, this) == 0;
}

int RCInput_Orvik::read(int channel) {
    if (channel < 0 || static_cast<uint32_t>(channel) >= channelCount) {
        std::fputs("Channel number too large\n", stderr);
        return -1;
    }
    return static_cast<int>(pulseWidths[channel].load(std::memory_order_relaxed));
}

RCSignal::WholeFrames RCInput_Orvik::wholeFrames() const {
    // Pairs with the release store in ppmOnEdge(): the tick loaded next is at least as new as this
    // count.
    uint32_t count = wholeFrameCount.load(std::memory_order_acquire);
    return {count, wholeFrameTick.load(std::memory_order_relaxed)};
}

void RCInput_Orvik::ppmOnEdge(int, int level, uint32_t tick) {
    if (level != kLevelLow) {
        return;
    }
    // Unsigned arithmetic: the tick counter's wrap does no harm.
    uint32_t interval = tick - lastFallTick;
    lastInterval = interval;
    lastFallTick = tick;
    // With a gap limit of 4000, intervals of 5000, 1500 and 1200 µs select channel 0, then store
    // 1500 there and 1200 in channel 1.
    if (interval >= syncGapUs) {
        nextChannel = 0;
        framedByPause = true;
    } else if (nextChannel < channelCount) {
        pulseWidths[nextChannel].store(static_cast<float>(interval), std::memory_order_relaxed);
        ++nextChannel;
        // Edges after the last channel are ignored until the next gap, so a frame counts once.
        if (nextChannel == channelCount && framedByPause) {
            wholeFrameTick.store(tick, std::memory_order_relaxed);
            uint32_t count = wholeFrameCount.load(std::memory_order_relaxed) + 1;
            // Skips 0 when the count wraps, as 0 is the value before any whole frame.
            wholeFrameCount.store(count != 0 ? count : 1, std::memory_order_release);
        }
    }
}

void RCInput_Orvik::ppmOnEdgeTrampolin(int gpio, int level, uint32_t tick, void* userdata) {
    static_cast<RCInput_Orvik*>(userdata)->ppmOnEdge(gpio, level, tick);
}
