/*
 * Passes console lines from many producers to one consumer through a ring of slots. The enqueue
 * and dequeue positions only grow between calls of open, and their low bits pick the slot. Each
 * slot's sequence tells whether it is free for a given position, filled, or still held from the
 * round before.
 */
#include "flight/telemetry/ConsoleLines.h"

#include <cstring>

static_assert((ConsoleLines::kSlots & (ConsoleLines::kSlots - 1)) == 0, "a power of two");

ConsoleLines::ConsoleLines() {
    for (size_t i = 0; i < kSlots; ++i) {
        slots[i].sequence.store(i, std::memory_order_relaxed);
    }
}

void ConsoleLines::open() {
    accepting.store(false);
    for (size_t i = 0; i < kSlots; ++i) {
        // Slot i starts out free for position i, which is what push compares against.
        slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    enqueueAt.store(0, std::memory_order_relaxed);
    dequeueAt.store(0, std::memory_order_relaxed);
    drops.store(0, std::memory_order_relaxed);
    accepting.store(true);
}

void ConsoleLines::close() {
    accepting.store(false);
}

// A bounded queue after Dmitry Vyukov's: each slot's sequence says whose turn it is, so a
// producer claims a slot with one compare-and-swap and publishes it with one release store.
bool ConsoleLines::push(const char* text, size_t length, bool problem) {
    if (!accepting.load()) {
        return false;
    }
    size_t at = enqueueAt.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots[at & (kSlots - 1)];
        const size_t sequence = slot.sequence.load(std::memory_order_acquire);
        // At position 64, slot 0 with sequence 1 still holds the unread line of position 0: the
        // lag is -63 and the queue is full. Once popped, its sequence is 64 and the lag 0.
        const auto lag = static_cast<std::ptrdiff_t>(sequence - at);
        if (lag == 0) {
            // A failed exchange loads the current position into at, so the loop retries with a
            // fresh value.
            if (enqueueAt.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
                const size_t n = length < kLineLength ? length : kLineLength;
                std::memcpy(slot.text, text, n);
                slot.text[n] = '\0';
                slot.problem = problem;
                slot.sequence.store(at + 1, std::memory_order_release);
                return true;
            }
        } else if (lag < 0) {
            drops.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            at = enqueueAt.load(std::memory_order_relaxed);
        }
    }
}

bool ConsoleLines::pop(char* out, bool& problem) {
    const size_t at = dequeueAt.load(std::memory_order_relaxed);
    Slot& slot = slots[at & (kSlots - 1)];
    // Also true of a slot that is claimed but not yet filled, so a later finished line waits
    // behind it and order is kept.
    if (slot.sequence.load(std::memory_order_acquire) != at + 1) {
        return false;
    }
    std::memcpy(out, slot.text, kLineLength + 1);
    problem = slot.problem;
    dequeueAt.store(at + 1, std::memory_order_relaxed);
    // Frees the slot for the next round only after the copy; released earlier, a producer could
    // overwrite the text being read.
    slot.sequence.store(at + kSlots, std::memory_order_release);
    return true;
}

ConsoleLines& consoleLines() {
    static ConsoleLines lines;
    return lines;
}
