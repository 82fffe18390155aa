/*
 * Reduces a run of write results to one message per change of state: losingLines lets through only
 * the first failure and the first success after it, and loss carries the number from the first
 * record to the second.
 */
#include "flight/logging/LostLines.h"

#include <cstdio>
#include <cstring>

#include "flight/logging/LogLossRecord.h"

namespace {
// snprintf cuts a longer message to 511 characters and still terminates it.
constexpr size_t kMessageLength = 512;
}

void LostLines::failed(const std::string& path, int error, double timeS) {
    if (losingLines) {
        return;
    }
    losingLines = true;
    loss = LogLossRecord::lost(path, error, timeS);
    char line[kMessageLength];
    std::snprintf(line, sizeof line, "Cannot write %s: %s; lines from %.1f s on are lost",
                  path.c_str(), std::strerror(error), timeS);
    say(line);
}

void LostLines::wrote(const std::string& path, double timeS) {
    if (!losingLines) {
        return;
    }
    losingLines = false;
    LogLossRecord::again(loss, timeS);
    char line[kMessageLength];
    std::snprintf(line, sizeof line, "Writing %s again from %.1f s", path.c_str(), timeS);
    say(line);
}
