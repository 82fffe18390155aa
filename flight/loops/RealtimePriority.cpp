/*
 * Moves the calling thread to SCHED_FIFO and reads the scheduling back to confirm it. The control
 * thread takes the highest priority through set_realtime_priority; the attitude loop asks for its
 * own through set_attitude_priority, where 0 returns before any scheduling call. Both return
 * normally after a refusal, so the caller runs on.
 */
#include "flight/loops/RealtimePriority.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>

#include "flight/Console.h"
#include "flight/loops/Stabilize.h"
#include "platform/Platform.h"

void set_realtime_priority() {
    sched_param param{};
    // On Linux this maximum is 99, which is why the attitude loop's setting ends at 98.
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    consolePrintf(ConsoleLevel::Info, "Trying to set thread realtime prio = %d\n",
                  param.sched_priority);
    const pthread_t self = pthread_self();
    if (platform::thread_setschedparam(self, SCHED_FIFO, &param) != 0) {
        consolePrintf(ConsoleLevel::Problem, "Unsuccessful in setting thread realtime prio\n");
        return;
    }
    int policy = 0;
    if (platform::thread_getschedparam(self, &policy, &param) != 0) {
        consolePrintf(ConsoleLevel::Problem, "Couldn't retrieve real-time scheduling paramers\n");
        return;
    }
    if (policy == SCHED_FIFO) {
        consolePrintf(ConsoleLevel::Info, "SCHED_FIFO OK\n");
    } else {
        consolePrintf(ConsoleLevel::Problem, "Scheduling is NOT SCHED_FIFO!\n");
    }
    consolePrintf(ConsoleLevel::Info, "Thread priority is %d\n", param.sched_priority);
}

void set_attitude_priority(int priority) {
    if (priority == 0) {
        return;
    }
    sched_param param{};
    param.sched_priority = priority;
    const pthread_t self = pthread_self();
    // The result is itself an error number, as from pthread_setschedparam, so strerror is given it
    // and not errno.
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
    // The read-back has refilled param, so this prints the priority the thread really has, not the
    // one asked for.
    consolePrintf(ConsoleLevel::Info, "Attitude loop on SCHED_FIFO at priority %d\n",
                  param.sched_priority);
}
