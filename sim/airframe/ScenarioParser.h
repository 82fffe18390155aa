// Reads scenario files: one statement per line, '#' starts a comment, times in seconds from
// the start of the run, statements in any order. What each statement says, its keys and the
// ranges they are held to are written for the scenario's authors in docs/simulator.md (The
// scenario format); a statement added here is described there.
#pragma once

#include <cstddef>
#include <string>

#include "sim/airframe/Scenario.h"

namespace sim {

class ScenarioParser {
  public:
    // Scenarios are short texts: anything longer is not one.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    // Only a regular file of at most kMaxFileBytes. On failure error holds "file:line:
    // message" (or the file and why it cannot be taken) and out is unspecified. A word of the
    // file that a message quotes is cut short and its control bytes escaped.
    static bool parseFile(const std::string& path, Scenario& out, std::string& error);
    // The same for text already read; sourceName stands for the file in messages.
    static bool parseText(const std::string& text, const std::string& sourceName, Scenario& out,
                          std::string& error);
};

}  // namespace sim
