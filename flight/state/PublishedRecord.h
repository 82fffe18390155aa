// The latest record of one pass, handed from the thread that made it to any thread that wants
// it. One writer, which never waits and never allocates: a flight loop publishes once per pass
// at its own priority, whoever reads. Readers take a whole record of one pass: a sequence count
// around the words tells them a publication overlapped their copy, and they copy again. A reader
// only spins while a publication is under way, which takes a few dozen stores; no thread of the
// flight path reads a published record, so a spinning reader never holds up a flight loop.
//
// The record is kept as 32-bit atomic words, so the sharing is well defined without a lock.
// Release stores of the words keep the odd count before them; acquire loads keep the second
// look at the count after them. (No fences: ThreadSanitizer does not follow them.) On the Pi a
// release store costs one barrier, a few dozen per pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename Record>
class PublishedRecord {
    static_assert(std::is_trivially_copyable_v<Record>, "a record is copied word by word");
    static_assert(sizeof(Record) % sizeof(uint32_t) == 0, "a record is whole 32-bit words");

  public:
    static constexpr size_t kWords = sizeof(Record) / sizeof(uint32_t);

    PublishedRecord() noexcept { reset(); }
    PublishedRecord(const PublishedRecord&) = delete;
    PublishedRecord& operator=(const PublishedRecord&) = delete;

    // The writer, once per pass.
    void publish(const Record& record) noexcept {
        uint32_t staged[kWords];
        std::memcpy(staged, &record, sizeof(Record));
        const uint32_t begin = sequence.load(std::memory_order_relaxed);
        sequence.store(begin + 1, std::memory_order_relaxed);
        for (size_t i = 0; i < kWords; ++i) {
            words[i].store(staged[i], std::memory_order_release);
        }
        sequence.store(begin + 2, std::memory_order_release);
    }

    // Any thread: the latest record (a value-initialised one before the first publication).
    Record read() const noexcept {
        Record record;
        read(record);
        return record;
    }
    // The same, and how many records were published before it was taken (0: none yet).
    uint32_t read(Record& record) const noexcept {
        uint32_t staged[kWords];
        for (;;) {
            const uint32_t begin = sequence.load(std::memory_order_acquire);
            if ((begin & 1U) != 0) {
                continue;  // a publication is under way
            }
            for (size_t i = 0; i < kWords; ++i) {
                staged[i] = words[i].load(std::memory_order_acquire);
            }
            if (sequence.load(std::memory_order_relaxed) == begin) {
                std::memcpy(&record, staged, sizeof(Record));
                return begin / 2;
            }
        }
    }
    // Records published so far.
    uint32_t publications() const noexcept { return sequence.load(std::memory_order_acquire) / 2; }

    // Back to no publication; only while no thread publishes or reads.
    void reset() noexcept {
        const Record empty{};
        uint32_t staged[kWords];
        std::memcpy(staged, &empty, sizeof(Record));
        for (size_t i = 0; i < kWords; ++i) {
            words[i].store(staged[i], std::memory_order_relaxed);
        }
        sequence.store(0, std::memory_order_release);
    }

  private:
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> words[kWords];
};
