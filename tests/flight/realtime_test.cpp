/*
 * Runs the two functions that ask for SCHED_FIFO against a virtual board and compares what they
 * print to the letter. The board can refuse the request, and SchedulingBoard can also make the
 * read-back fail or name another policy, which brings about each outcome on demand. A case
 * installs its board first, sets the flags, starts the capture and calls the function last.
 */
#include <gtest/gtest.h>

#include "flight/loops/RealtimePriority.h"
#include "flight/loops/Stabilize.h"
#include "sim/board/VirtualBoard.h"

namespace {

// A board whose read-back of the scheduling can fail or report another policy.
class SchedulingBoard : public sim::VirtualBoard {
  public:
    int thread_getschedparam(pthread_t thread, int* policy, sched_param* param) override {
        if (readBackFails) {
            return EPERM;
        }
        int result = sim::VirtualBoard::thread_getschedparam(thread, policy, param);
        // The base class fills in param before the policy is replaced, so the priority stays the
        // granted one; the fourth case below still expects the top priority to be printed.
        if (otherPolicy) {
            *policy = SCHED_OTHER;
        }
        return result;
    }
    bool readBackFails = false;
    bool otherPolicy = false;
};

TEST(RealtimePriority, ReportsEachOutcome) {
    const std::string trying = "Trying to set thread realtime prio = " +
                               std::to_string(sched_get_priority_max(SCHED_FIFO)) + "\n";
    // Asked of the system since the limit is the platform's own; on Linux it is 99.
    const std::string top = std::to_string(sched_get_priority_max(SCHED_FIFO));
    struct Case {
        bool refuse, readBackFails, otherPolicy;
        std::string after;
    } cases[] = {
        {false, false, false, "SCHED_FIFO OK\nThread priority is " + top + "\n"},
        {true, false, false, "Unsuccessful in setting thread realtime prio\n"},
        {false, true, false, "Couldn't retrieve real-time scheduling paramers\n"},
        {false, false, true, "Scheduling is NOT SCHED_FIFO!\nThread priority is " + top + "\n"},
    };
    for (const Case& c : cases) {
        SchedulingBoard board;
        board.install();
        board.setRefuseScheduling(c.refuse);
        board.readBackFails = c.readBackFails;
        board.otherPolicy = c.otherPolicy;
        testing::internal::CaptureStdout();
        set_realtime_priority();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), trying + c.after);
    }
}

TEST(AttitudePriority, AsksOnlyWhenSetAndReportsEachOutcome) {
    struct Case {
        int priority;
        bool refuse, otherPolicy;
        std::string out, err;
        int policyAfter;
    } cases[] = {
        {0, false, false, "", "", SCHED_OTHER},
        {40, false, false, "Attitude loop on SCHED_FIFO at priority 40\n", "", SCHED_FIFO},
        {98, false, false, "Attitude loop on SCHED_FIFO at priority 98\n", "", SCHED_FIFO},
        {40, true, false, "",
         "Attitude loop: SCHED_FIFO at priority 40 refused (Operation not permitted); default "
         "scheduling\n",
         SCHED_OTHER},
        // Granted, but the read-back shows another policy: said, not hidden.
        {40, false, true, "", "Attitude loop: SCHED_FIFO at priority 40 not confirmed\n",
         SCHED_FIFO},
    };
    for (const Case& c : cases) {
        SchedulingBoard board;
        board.install();
        board.setRefuseScheduling(c.refuse);
        board.otherPolicy = c.otherPolicy;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        set_attitude_priority(c.priority);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.priority;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.priority;
        // The false report is switched off before the test looks for itself, or the override would
        // give SCHED_OTHER even where SCHED_FIFO was granted, as in the last case.
        board.otherPolicy = false;
        // Starts at a value that is no policy: SCHED_OTHER is 0 on Linux, so from 0 a call that
        // wrote nothing could pass.
        int policy = -1;
        sched_param param{};
        board.thread_getschedparam(pthread_self(), &policy, &param);
        EXPECT_EQ(policy, c.policyAfter) << c.priority;
        // After a refusal c.priority is merely what was asked for, so there is no granted priority
        // to compare with it.
        if (c.policyAfter == SCHED_FIFO) {
            EXPECT_EQ(param.sched_priority, c.priority);
        }
    }
}

}  // namespace
