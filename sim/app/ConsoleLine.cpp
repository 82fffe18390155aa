/*
 * Flushes stdio's buffer so earlier text comes out first, then writes the line straight to the
 * descriptor, going on from where a short write stopped.
 */
#include "sim/app/ConsoleLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sim {

void printConsoleLine(const std::string& line) {
    const std::string whole = line + '\n';
    std::fflush(stdout);
    size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, whole.data() + done, whole.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Any other failure drops the rest of the line without a report.
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace sim
