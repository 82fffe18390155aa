// Who may colour the status LED, and when. The start-up lights it Green once it is initialised;
// the control thread reports output failures, which must show Red whatever the order of the
// two: a failure reported before the LED is lit is kept and shown right after Green, and an
// uninitialised LED is never touched. The control thread also shows a lost RC signal in Red,
// and the colour from before once the signal is back.
#pragma once

#include <atomic>

#include "drivers/common/Led.h"

class StatusLed {
  public:
    // Main thread, once led.initialize() has succeeded.
    void light(Led& led);
    // Any thread.
    void reportFailure();
    // The control thread, every pass. Shown only once the start-up has done all its colouring;
    // until then the next pass tries again.
    void showSignalLost(bool lost);
    bool failed() const { return (flags.load() & kFailed) != 0; }
    // Any thread: whether the LED shows a lost signal now.
    bool showsSignalLost() const { return signalLostShown.load(std::memory_order_relaxed); }
    // A fresh start-up, before any thread that could report a failure runs.
    void reset();

  private:
    static constexpr unsigned kLit = 1;
    static constexpr unsigned kFailed = 2;
    static constexpr unsigned kSettled = 4;  // the start-up colours no more

    // Each side sets its flag with one read-modify-write and learns from the old value whether
    // the other side came first; whichever comes second colours Red, after any Green, so the
    // two sides never call setColor at the same time.
    std::atomic<unsigned> flags{0};
    std::atomic<Led*> target{nullptr};
    // The control thread's own: what the LED shows of the signal.
    std::atomic<bool> signalLostShown{false};
};
