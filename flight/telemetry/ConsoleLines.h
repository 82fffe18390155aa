// The program's console lines on their way to the ground station. Any thread may hand in a
// line (the start-up, the control thread, the satellite thread); the telemetry thread takes
// them out in order. Fixed slots, no lock and no allocation: a full queue drops the line and
// counts it, and nothing waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class ConsoleLines {
  public:
    static constexpr size_t kSlots = 64;  // a power of two
    static constexpr size_t kLineLength = 150;

    ConsoleLines();
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    // Lines are taken only between open and close. Open empties the queue; call it before
    // any thread that hands in lines starts.
    void open();
    void close();

    // Any thread: a copy of the line, cut at kLineLength. False when closed or full.
    bool push(const char* text, size_t length, bool problem);
    // The telemetry thread only: the oldest line, terminated, in out (kLineLength + 1 bytes).
    bool pop(char* out, bool& problem);

    uint64_t dropped() const { return drops.load(std::memory_order_relaxed); }

  private:
    struct Slot {
        std::atomic<size_t> sequence{0};
        char text[kLineLength + 1] = {};
        bool problem = false;
    };

    Slot slots[kSlots];
    std::atomic<size_t> enqueueAt{0};
    std::atomic<size_t> dequeueAt{0};
    std::atomic<bool> accepting{false};
    std::atomic<uint64_t> drops{0};
};

// The program's one queue.
ConsoleLines& consoleLines();
