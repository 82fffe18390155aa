// The files of one run: the run counter in the project directory and the logs in its output
// folder. Paths are the project directory (ending in '/') followed by the file's name; the
// names themselves are in RunFileLayout.h.
#pragma once

#include <string>

#include "flight/logging/RunFileLayout.h"

// The directory as given, with a '/' added when it lacks one.
std::string withTrailingSlash(const std::string& directory);

std::string counterPath(const std::string& projectDir);
std::string outputFolder(const std::string& projectDir);
// The path of run `run`'s file in the project's output folder.
std::string runFilePath(const std::string& projectDir, const RunFile& file, int run);
std::string attitudeLogPath(const std::string& projectDir, int run);
std::string controlLogPath(const std::string& projectDir, int run);

// The number the counter file holds, read as formatted integer extraction does: 0 when the
// file is missing, is not a regular file (a link, a folder, a device) or holds no number, the
// nearest limit when the number does not fit.
int readRunCounter(const std::string& projectDir);

// The run after `counter`: counter + 1, and 1 after the largest int instead of an overflow.
// Numbers whose attitude or control log exists already are passed over, so that a lost, reset
// or corrupted counter never empties the logs of an earlier run.
int nextFreeRun(const std::string& projectDir, int counter);

// Replaces the counter file with `run` and a newline. The number is written to a new file in
// the same folder, which is then renamed over the old one, so that a crash or power cut at any
// moment leaves either the old or the new number. The new file is made exclusively, never
// through a link: whatever stands at its name from an earlier start is removed first. False,
// with errno, when the counter could not be replaced.
bool storeRunCounter(const std::string& projectDir, int run);

// How a read of one of the program's own files in the project directory went.
enum class ProjectFileRead { Read, Missing, Link, NotRegular, TooLarge, Failed };

// Reads the file at `path` into `text` through the seam: only a regular file, never through a
// link, never waiting on a FIFO or device planted there (the program runs as root). A file
// longer than `limit` bytes gives TooLarge with its first `limit` bytes in `text`; on Failed,
// errno says why.
ProjectFileRead readProjectFile(const std::string& path, size_t limit, std::string& text);
