// Counts every heap allocation the program makes, C++ and C alike: operator new is replaced,
// and the C allocation functions are interposed in front of the C library's own (glibc keeps
// its allocator reachable as __libc_malloc and friends). Include it from exactly one source
// file of a program; a benchmark program is one file.
//
// A count taken around a loop proves the loop allocates nothing, instead of trusting it to.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

class AllocationCounter {
  public:
    // Calls of operator new (every form) since the program started.
    static uint64_t newCalls() { return cppNew().load(std::memory_order_relaxed); }
    // Calls of malloc, calloc, realloc, aligned_alloc, posix_memalign and memalign: what
    // operator new asks of the C library, and what C code asks directly.
    static uint64_t mallocCalls() { return cMalloc().load(std::memory_order_relaxed); }
    static uint64_t total() { return newCalls() + mallocCalls(); }

    static std::atomic<uint64_t>& cppNew() {
        static std::atomic<uint64_t> count{0};
        return count;
    }
    static std::atomic<uint64_t>& cMalloc() {
        static std::atomic<uint64_t> count{0};
        return count;
    }
};

// GCC takes the replaced pair for a mismatch once both are inlined into the same caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    AllocationCounter::cppNew().fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    AllocationCounter::cppNew().fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#if defined(__GLIBC__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) noexcept {
    AllocationCounter::cMalloc().fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    AllocationCounter::cMalloc().fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    AllocationCounter::cMalloc().fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
    AllocationCounter::cMalloc().fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    void* p = memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
}
#endif
