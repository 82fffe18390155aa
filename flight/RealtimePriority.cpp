/*
 * Moves the calling thread to SCHED_FIFO, either at the highest priority the system offers or at
 * one the caller gives. Both functions ask first, then read the scheduling back and print what
 * they find. A refusal is only reported: the thread runs on under the scheduling it had.
 */
#include "flight/RealtimePriority.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>

#include "flight/Stabilize.h"
#include "platform/Platform.h"

void set_realtime_priority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    std::printf("Trying to set thread realtime prio = %d\n", param.sched_priority);
    std::fflush(stdout);
    const pthread_t self = pthread_self();
    if (platform::thread_setschedparam(self, SCHED_FIFO, &param) != 0) {
        std::printf("Unsuccessful in setting thread realtime prio\n");
        std::fflush(stdout);
        return;
    }
    int policy = 0;
    // Overwrites param, so the priority printed below is the one read back, not the one asked for.
    if (platform::thread_getschedparam(self, &policy, &param) != 0) {
        std::printf("Couldn't retrieve real-time scheduling paramers\n");
        std::fflush(stdout);
        return;
    }
    std::printf(policy == SCHED_FIFO ? "SCHED_FIFO OK\n" : "Scheduling is NOT SCHED_FIFO!\n");
    std::printf("Thread priority is %d\n", param.sched_priority);
    std::fflush(stdout);
}

void set_attitude_priority(int priority) {
    // Zero asks for nothing: the thread keeps its scheduling and no message is printed.
    if (priority == 0) {
        return;
    }
    sched_param param{};
    param.sched_priority = priority;
    const pthread_t self = pthread_self();
    // The result is itself the error number, so the message is formed from it and not from errno.
    const int refused = platform::thread_setschedparam(self, SCHED_FIFO, &param);
    if (refused != 0) {
        std::fprintf(stderr,
                     "Attitude loop: SCHED_FIFO at priority %d refused (%s); default scheduling\n",
                     priority, std::strerror(refused));
        std::fflush(stderr);
        return;
    }
    int policy = 0;
    if (platform::thread_getschedparam(self, &policy, &param) != 0 || policy != SCHED_FIFO) {
        std::fprintf(stderr, "Attitude loop: SCHED_FIFO at priority %d not confirmed\n", priority);
        std::fflush(stderr);
        return;
    }
    std::printf("Attitude loop on SCHED_FIFO at priority %d\n", param.sched_priority);
    std::fflush(stdout);
}
