// The program's threads as the board sees them: created through the seam so the board can
// fail a creation, stop them all at their next sleep and join them, and play the scheduler
// and timer slack without touching the real ones unless asked to.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/Platform.h"

namespace sim {

class ThreadControl {
  public:
    struct TimerSlackRequest {
        pthread_t thread;
        unsigned long nanoseconds;
    };

    void failCreation(int nth);  // the nth creation from now fails with EAGAIN
    // Ends every thread created here at its next sleep, and joins them.
    void stopAll();
    size_t count() const;
    // Called by every sleep on the seam: a program thread being stopped ends here.
    void exitIfStopping() const;

    // By default scheduling requests are recorded and granted without touching the real
    // scheduler; with real scheduling they go to the kernel.
    void setRealScheduling(bool real) { realScheduling.store(real); }
    void setRefuseScheduling(bool refuse) { refuseScheduling.store(refuse); }
    std::vector<TimerSlackRequest> timerSlackRequests() const;

    int create(pthread_t* thread, const pthread_attr_t* attr, platform::ThreadBody body, void* arg);
    int setSchedParam(pthread_t thread, int policy, const sched_param* param);
    int getSchedParam(pthread_t thread, int* policy, sched_param* param);
    // Recorded; passed on to the kernel only when `real` (a virtual clock has no sleep that
    // waits, so nothing to tighten).
    int setTimerSlack(unsigned long nanoseconds, bool real);

  private:
    struct Schedule {
        pthread_t thread;
        int policy;
        int priority;
    };

    mutable std::mutex mutex;
    std::vector<pthread_t> threads;
    int failCountdown = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> realScheduling{false};
    std::atomic<bool> refuseScheduling{false};
    std::vector<Schedule> schedules;
    std::vector<TimerSlackRequest> timerSlacks;
};

}  // namespace sim
