// How much answering a ground station may cost: at most so many full parameter lists and so
// many other answers a second, whatever arrives. A request beyond the budget goes unanswered
// (a ground station asks again), so that no flood of requests can take the link's time from
// the periodic messages. Each budget refills evenly (a token bucket a second deep).
#pragma once

#include <cstdint>

class AnswerBudget {
  public:
    static constexpr double kListsPerSecond = 2;
    static constexpr double kAnswersPerSecond = 50;

    // Refills for the time since the last call.
    void refill(uint64_t nowMicros);
    // True, and the cost taken, when one more of that kind fits.
    bool takeList();
    bool takeAnswer();
    void reset(uint64_t nowMicros);

    uint64_t refused() const { return refusedCount; }

  private:
    static bool take(double& tokens);

    double lists = kListsPerSecond;
    double answers = kAnswersPerSecond;
    uint64_t lastMicros = 0;
    uint64_t refusedCount = 0;
};
