/*
 * Counts backend calls by kind for each thread and prints them as a tab-separated table. A
 * thread's first call adds its record under the mutex and caches the pointer thread-locally, so
 * later counts reach it without locking. Names and the list are guarded by the mutex; the counters
 * are relaxed atomics.
 */
#include "sim/app/SeamTally.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

// The calling thread's record, and whose it is: a later tally (a test flies more than once in
// one process) starts afresh.
struct Mine {
    const SeamTally* tally = nullptr;
    void* record = nullptr;
};
thread_local Mine current;

}  // namespace

const char* SeamTally::name(Kind kind) {
    // Indexed by Kind, so the order must follow the enum; write() takes its column headings from
    // here.
    static const char* const names[kKinds] = {"open",   "close",  "read",     "write", "pread",
                                              "ioctl",  "memory", "register", "file",  "clock",
                                              "usleep", "pigpio", "thread",   "socket"};
    return names[kind];
}

SeamTally::PerThread& SeamTally::mine() {
    if (current.tally != this) {
        std::lock_guard<std::mutex> lock(mutex);
        PerThread& added = threads.emplace_back();
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        added.name = name;
        added.id = static_cast<long>(::syscall(SYS_gettid));
        current = {this, &added};
    }
    return *static_cast<PerThread*>(current.record);
}

void SeamTally::count(Kind kind) {
    mine().counts[kind].fetch_add(1, std::memory_order_relaxed);
}

void SeamTally::named(const char* name) {
    // Fetched before locking, because mine() may take the same non-recursive mutex and would
    // deadlock.
    PerThread& thread = mine();
    std::lock_guard<std::mutex> lock(mutex);
    thread.name = name;
}

void SeamTally::write(std::ostream& out, double seconds) const {
    std::lock_guard<std::mutex> lock(mutex);
    out << "thread\tcalls_per_s";
    for (int k = 0; k < kKinds; ++k) {
        out << '\t' << name(static_cast<Kind>(k));
    }
    out << "\ttid\n";
    for (const PerThread& thread : threads) {
        // Summed apart from the columns below, so a thread still counting can make them disagree.
        uint64_t total = 0;
        for (const auto& c : thread.counts) {
            total += c.load(std::memory_order_relaxed);
        }
        // 1500 calls over 60 s give 25; a zero duration gives 0.
        out << thread.name << '\t' << (seconds > 0.0 ? static_cast<double>(total) / seconds : 0.0);
        for (const auto& c : thread.counts) {
            out << '\t' << c.load(std::memory_order_relaxed);
        }
        out << '\t' << thread.id << '\n';
    }
}

}  // namespace sim
