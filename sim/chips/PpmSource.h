// The first-generation board's PPM receiver line on GPIO 4, played through pigpio's alerts:
// frames of nine falling edges spaced by the World's first eight RC pulse widths, each pulse
// held low for kPulseUs, then a sync gap that fills the frame to kFrameUs (at least
// kMinSyncGapUs). Edges go out on an alert thread of the source's own, through
// PigpioModel::deliverAlert, stamped with the board's tick counter (and its wrap): in real
// time on the real clock, and as the test moves the clock on under the virtual one.
//
// While the World's rcSignal is off the source sends no frames and the line stays high.
//
// The source waits until an alert function is registered, stops for good once it has been
// removed again, and stops when destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "drivers/common/BoardMap.h"

namespace sim {

class GpioBlock;
class PigpioModel;
class World;

class PpmSource {
  public:
    static constexpr unsigned kGpio = BoardMap::kPpmGpio;
    static constexpr unsigned kChannels = 8;
    static constexpr uint32_t kFrameUs = 22500;
    static constexpr uint32_t kMinSyncGapUs = 5000;
    static constexpr uint32_t kPulseUs = 300;
    // What a receiver's encoder puts out; shorter or longer widths are held to these.
    static constexpr int kMinChannelUs = 500;
    static constexpr int kMaxChannelUs = 3000;

    // The line is the GPIO block whose input level follows the edges.
    PpmSource(World& world, PigpioModel& pigpio, GpioBlock& line);
    ~PpmSource();
    PpmSource(const PpmSource&) = delete;
    PpmSource& operator=(const PpmSource&) = delete;

    void start();
    void stop();
    bool running() const { return active.load(); }

    // Whole frames delivered to an alert function so far.
    uint64_t framesDelivered() const { return frames.load(); }
    // Waits until that many frames are delivered or the source has stopped; true when they
    // are. The timeout only bounds a failing test.
    bool waitForFrames(uint64_t count, std::chrono::milliseconds timeout) const;

  private:
    void run();
    // Waits until the board's time since start reaches `at`; false when asked to stop.
    bool waitUntil(uint64_t at);
    void finished();

    World& world;
    PigpioModel& pigpio;
    GpioBlock& line;
    std::thread thread;
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopRequested = false;
    std::atomic<bool> active{false};

    // The alert thread's own: the board's tick counter, unwrapped since start.
    uint32_t startTick = 0;
    uint32_t lastTick = 0;
    uint64_t elapsed = 0;

    std::atomic<uint64_t> frames{0};
    mutable std::mutex progressMutex;
    mutable std::condition_variable progress;
};

}  // namespace sim
