// The control law's gains in force: the one part of the settings that may change while the
// aircraft flies (a signed ground station tunes them). Everything else stays in the immutable
// settings value. The control pass reads the whole set once per pass, so a pass never mixes an
// old pitch gain with a new one; a writer puts a new set in force whole and never makes the
// pass wait.
#pragma once

#include <atomic>
#include <list>
#include <mutex>

struct Settings;

class ControlGains {
  public:
    struct Gains {
        double pitchP;
        double pitchD;
        double rollP;
        double rollD;
    };

    // The described gains until the start-up puts the settings' in force.
    ControlGains();
    ControlGains(const ControlGains&) = delete;
    ControlGains& operator=(const ControlGains&) = delete;

    // Any thread, without waiting.
    Gains read() const { return *current.load(std::memory_order_acquire); }
    void put(const Gains& gains);

    static Gains of(const Settings& settings);

  private:
    // Every set ever put stays: a pass may still be reading an earlier one, and sets change
    // at the pace of a pilot's hand, not of the loop.
    std::mutex keptLock;
    std::list<Gains> kept;
    std::atomic<const Gains*> current;
};

// The gains the control pass flies with.
ControlGains& controlGains();
