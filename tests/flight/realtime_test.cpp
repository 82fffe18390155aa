#include <gtest/gtest.h>

#include "flight/Stabilize.h"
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

}  // namespace
