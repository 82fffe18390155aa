// The battery monitor's latest word on the pack, for telemetry and any later reader. One
// writer (the battery thread), readers on any thread: state and volts travel in one 64-bit
// word, so a reader never pairs the volts of one reading with the state of another.
#pragma once

#include <atomic>
#include <cstdint>

struct BatteryReading {
    enum class State : uint8_t {
        Off,      // no battery monitor in this run
        Unknown,  // the monitor runs but its channel gives nothing usable
        Known,    // `volts` holds the latest usable reading
    };
    State state = State::Off;
    float volts = 0.0f;  // at the pack; meaningful only when Known
};

class BatteryStatus {
  public:
    void publish(BatteryReading reading);
    BatteryReading read() const;
    // Off again; before any thread that publishes or reads starts.
    void reset() { publish(BatteryReading{}); }

  private:
    std::atomic<uint64_t> packed{0};
};
