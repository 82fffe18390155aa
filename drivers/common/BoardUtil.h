// Board detection and the sysfs file helpers shared by both board generations.
#pragma once

// printf-style write of one sysfs attribute: bytes written, 0 when nothing was written and no
// error was reported, or the negated errno of the failure.
int write_file(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));

// scanf-style read of one file: items converted, 0, or the negated errno of the failure.
int read_file(const char* path, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// The add-on board's product id from the device tree; 3 is the second generation. When the
// identification cannot be read, kUnknownOrvikVersion.
int get_orvik_version();
constexpr int kUnknownOrvikVersion = 0;

// 1 (with a message on standard error) when the outside autopilot's timer thread runs.
int check_apm();
