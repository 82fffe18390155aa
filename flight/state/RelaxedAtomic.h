// A process-wide value that one thread writes whole and others read whole, with no ordering
// between threads beyond that. Relaxed atomics make this sharing well defined at no cost on the
// Pi, and the implicit conversions keep the flight code reading like plain arithmetic.
#pragma once

#include <atomic>

template <typename T>
class RelaxedAtomic {
  public:
    constexpr RelaxedAtomic() noexcept : value(T{}) {}
    constexpr RelaxedAtomic(T initial) noexcept : value(initial) {}  // NOLINT: implicit by design
    RelaxedAtomic(const RelaxedAtomic&) = delete;
    RelaxedAtomic& operator=(const RelaxedAtomic&) = delete;

    operator T() const noexcept { return value.load(std::memory_order_relaxed); }
    // Like std::atomic, an assignment yields the value stored, so assignments chain.
    T operator=(T next) noexcept {
        value.store(next, std::memory_order_relaxed);
        return next;
    }

  private:
    std::atomic<T> value;
};
