/*
 * Creates threads through a wrapper that marks them as the program's, keeps their handles, and
 * later ends and joins them. stopAll raises a flag that marked threads see in exitIfStopping; a
 * thread that never calls it has to return by itself for the join to finish. Scheduling calls go
 * to the kernel or to a table under the same mutex, depending on the switches.
 */
#include "sim/board/ThreadControl.h"

#include <cerrno>
#include <memory>

namespace sim {

namespace {

// Set in the wrapper alone, so threads not created here pass exitIfStopping unharmed even during a
// stop.
thread_local bool programThread = false;

struct ThreadStart {
    platform::ThreadBody body;
    void* arg;
};

void* startProgramThread(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    programThread = true;
    return start->body(start->arg);
}

}  // namespace

void ThreadControl::failCreation(int nth) {
    std::lock_guard<std::mutex> lock(mutex);
    failCountdown = nth;
}

int ThreadControl::create(pthread_t* thread, const pthread_attr_t* attr, platform::ThreadBody body,
                          void* arg) {
    std::lock_guard<std::mutex> lock(mutex);
    // With nth 2, the first creation counts down to 1 and goes ahead, the second reaches 0 and
    // fails; 0 then switches the count off.
    if (failCountdown > 0 && --failCountdown == 0) {
        return EAGAIN;
    }
    auto* start = new ThreadStart{body, arg};
    int result = ::pthread_create(thread, attr, startProgramThread, start);
    if (result != 0) {
        // No thread started, so nobody else will free the argument block.
        delete start;
        return result;
    }
    threads.push_back(*thread);
    return 0;
}

void ThreadControl::exitIfStopping() const {
    if (programThread && stopping.load()) {
        ::pthread_exit(nullptr);
    }
}

void ThreadControl::stopAll() {
    std::vector<pthread_t> running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Taking the list under the lock but joining without it lets the ending threads still use
        // methods that lock.
        running.swap(threads);
    }
    if (running.empty()) {
        return;
    }
    stopping.store(true);
    for (pthread_t thread : running) {
        ::pthread_join(thread, nullptr);
    }
    stopping.store(false);
}

size_t ThreadControl::count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
}

int ThreadControl::setSchedParam(pthread_t thread, int policy, const sched_param* param) {
    if (refuseScheduling.load()) {
        return EPERM;
    }
    if (realScheduling.load()) {
        return platform::libc().thread_setschedparam(thread, policy, param);
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (Schedule& s : schedules) {
        if (::pthread_equal(s.thread, thread)) {
            s.policy = policy;
            s.priority = param->sched_priority;
            return 0;
        }
    }
    schedules.push_back({thread, policy, param->sched_priority});
    return 0;
}

int ThreadControl::getSchedParam(pthread_t thread, int* policy, sched_param* param) {
    if (realScheduling.load()) {
        return platform::libc().thread_getschedparam(thread, policy, param);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Schedule& s : schedules) {
            if (::pthread_equal(s.thread, thread)) {
                *policy = s.policy;
                param->sched_priority = s.priority;
                return 0;
            }
        }
    }
    // A thread with no recorded request has its real schedule reported.
    return platform::libc().thread_getschedparam(thread, policy, param);
}

int ThreadControl::setTimerSlack(unsigned long nanoseconds, bool real) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        timerSlacks.push_back({::pthread_self(), nanoseconds});
    }
    return real ? platform::libc().set_timer_slack(nanoseconds) : 0;
}

std::vector<ThreadControl::TimerSlackRequest> ThreadControl::timerSlackRequests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return timerSlacks;
}

}  // namespace sim
