#include "flight/Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "flight/telemetry/ConsoleLines.h"

namespace {
constexpr size_t kMessageBuffer = 512;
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
        std::fputs(text, stdout);
    } else {
        // Too long to keep whole: the console still gets every byte.
        std::vprintf(format, again);
    }
    va_end(again);
    std::fflush(stdout);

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
