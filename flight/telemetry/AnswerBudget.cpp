/*
 * Holds two token counts that refill tops up by elapsed time; takeList and takeAnswer spend whole
 * tokens and count refusals.
 */
#include "flight/telemetry/AnswerBudget.h"

#include <algorithm>

void AnswerBudget::refill(uint64_t nowMicros) {
    // With an earlier time the unsigned difference below would wrap into a huge refill.
    if (nowMicros <= lastMicros) {
        return;
    }
    const double seconds = static_cast<double>(nowMicros - lastMicros) * 1e-6;
    lastMicros = nowMicros;
    // From 0, a quarter second gives 0.5 lists, which take still refuses.
    lists = std::min(kListsPerSecond, lists + seconds * kListsPerSecond);
    answers = std::min(kAnswersPerSecond, answers + seconds * kAnswersPerSecond);
}

bool AnswerBudget::take(double& tokens) {
    if (tokens < 1.0) {
        return false;
    }
    tokens -= 1.0;
    return true;
}

bool AnswerBudget::takeList() {
    const bool taken = take(lists);
    refusedCount += taken ? 0 : 1;
    return taken;
}

bool AnswerBudget::takeAnswer() {
    const bool taken = take(answers);
    refusedCount += taken ? 0 : 1;
    return taken;
}

void AnswerBudget::reset(uint64_t nowMicros) {
    *this = AnswerBudget();
    lastMicros = nowMicros;
}
