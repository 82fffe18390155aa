#include "sim/chips/PpmSource.h"

#include <algorithm>
#include <array>

#include "sim/board/GpioBlock.h"
#include "sim/board/PigpioModel.h"
#include "sim/world/World.h"

namespace sim {

namespace {

constexpr int kLow = 0;
constexpr int kHigh = 1;
// Under the virtual clock nothing wakes the source when time moves on; it looks this often.
constexpr std::chrono::microseconds kLongestWait{500};
// Further behind than this (the clock jumped), the source starts afresh instead of
// delivering the missed frames in a burst.
constexpr uint64_t kCatchUpLimitUs = 1000000;

}  // namespace

PpmSource::PpmSource(World& world, PigpioModel& pigpio, GpioBlock& line)
    : world(world), pigpio(pigpio), line(line) {}

PpmSource::~PpmSource() {
    stop();
}

void PpmSource::start() {
    stop();
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopRequested = false;
    }
    active.store(true);
    thread = std::thread([this] { run(); });
}

void PpmSource::stop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopRequested = true;
    }
    stopSignal.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

bool PpmSource::waitForFrames(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(progressMutex);
    progress.wait_for(lock, timeout, [&] { return frames.load() >= count || !active.load(); });
    return frames.load() >= count;
}

void PpmSource::finished() {
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        active.store(false);
    }
    progress.notify_all();
}

bool PpmSource::waitUntil(uint64_t at) {
    for (;;) {
        uint32_t tick = pigpio.gpioTick();
        elapsed += static_cast<uint32_t>(tick - lastTick);
        lastTick = tick;
        if (elapsed >= at) {
            return true;
        }
        auto wait = std::min(std::chrono::microseconds(at - elapsed), kLongestWait);
        std::unique_lock<std::mutex> lock(stopMutex);
        if (stopSignal.wait_for(lock, wait, [this] { return stopRequested; })) {
            return false;
        }
    }
}

void PpmSource::run() {
    startTick = pigpio.gpioTick();
    lastTick = startTick;
    elapsed = 0;
    uint64_t frameStart = 0;
    bool delivered = false;
    for (;;) {
        std::array<int, kChannels> widths{};
        WorldState state = world.snapshot();
        if (!state.rcSignal) {
            // A receiver that hears no transmitter sends no frames: the line stays idle and
            // the decoder keeps the widths of the last frame it saw. The first frame after
            // the signal is back follows a long gap, so the decoder starts it at channel 0.
            frameStart += kFrameUs;
            if (!waitUntil(frameStart)) {
                finished();
                return;
            }
            continue;
        }
        uint64_t channelsUs = 0;
        for (unsigned i = 0; i < kChannels; ++i) {
            widths[i] = std::clamp(state.rcChannelsUs[i], kMinChannelUs, kMaxChannelUs);
            channelsUs += static_cast<uint64_t>(widths[i]);
        }
        uint64_t frameUs = std::max<uint64_t>(kFrameUs, channelsUs + kMinSyncGapUs);

        bool frameDelivered = true;
        uint64_t fall = frameStart;
        for (unsigned edge = 0; edge <= kChannels; ++edge) {
            for (int level : {kLow, kHigh}) {
                uint64_t at = level == kLow ? fall : fall + kPulseUs;
                if (!waitUntil(at)) {
                    finished();
                    return;
                }
                auto tick = static_cast<uint32_t>(startTick + static_cast<uint32_t>(at));
                line.setInputLevel(kGpio, level);
                if (pigpio.deliverAlert(kGpio, level, tick)) {
                    delivered = true;
                } else if (delivered) {
                    // The alert function was removed: nobody listens any more.
                    finished();
                    return;
                } else {
                    frameDelivered = false;
                }
            }
            if (edge < kChannels) {
                fall += static_cast<uint64_t>(widths[edge]);
            }
        }
        if (frameDelivered) {
            {
                std::lock_guard<std::mutex> lock(progressMutex);
                frames.fetch_add(1);
            }
            progress.notify_all();
        }
        frameStart += frameUs;
        if (elapsed > frameStart + kCatchUpLimitUs) {
            frameStart = elapsed;
        }
    }
}

}  // namespace sim
