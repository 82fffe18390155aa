// The program's console messages: printed on standard output exactly as printf prints them,
// each in one write so no other line splits it, and each line handed to telemetry as a status
// text.
#pragma once

enum class ConsoleLevel { Info, Problem };

void consolePrintf(ConsoleLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// One whole line: `line` and a newline.
void consoleLine(const char* line, ConsoleLevel level = ConsoleLevel::Info);
