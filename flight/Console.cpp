#include "flight/Console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "flight/telemetry/ConsoleLines.h"

namespace {
constexpr size_t kMessageBuffer = 512;

// The whole text in one write: the console is shared with other threads of the program and,
// in halvane-sim, with the simulator's own lines, and a line handed over in pieces could be
// split by another. Whatever stdio holds for standard output goes first, so order is kept.
void writeWhole(const char* text, size_t length) {
    std::fflush(stdout);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(STDOUT_FILENO, text + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nobody reads the console any more; the flight goes on regardless
        }
        done += static_cast<size_t>(n);
    }
}
}  // namespace

void consolePrintf(ConsoleLevel level, const char* format, ...) {
    char text[kMessageBuffer];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof text) {
        writeWhole(text, static_cast<size_t>(length));
    } else {
        // Too long for the buffer: the console still gets every byte, in one write.
        std::string whole(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(&whole[0], whole.size(), format, again);
        writeWhole(whole.data(), static_cast<size_t>(length));
    }
    va_end(again);

    const bool problem = level == ConsoleLevel::Problem;
    const char* line = text;
    const char* end = text + std::strlen(text);
    while (line < end) {
        const char* newline = static_cast<const char*>(std::memchr(line, '\n', end - line));
        const char* stop = newline != nullptr ? newline : end;
        if (stop > line) {
            consoleLines().push(line, static_cast<size_t>(stop - line), problem);
        }
        line = stop + 1;
    }
}

void consoleLine(const char* line, ConsoleLevel level) {
    consolePrintf(level, "%s\n", line);
}
