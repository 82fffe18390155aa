// halvane-sim's console: each line in one write to standard output, so that neither the
// program's own console lines (printed from its threads in the same process) nor the
// simulator's other threads split it.
#pragma once

#include <string>

namespace sim {

// `line` and a newline, whatever stdio holds for standard output first.
void printConsoleLine(const std::string& line);

}  // namespace sim
