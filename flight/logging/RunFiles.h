// The files of one run: the run counter in the project directory and the logs in its output
// folder. Paths are the project directory (ending in '/') followed by the file's name; the
// names themselves are in RunFileLayout.h.
#pragma once

#include <memory>
#include <string>

#include "flight/logging/RunFileLayout.h"
#include "flight/logging/RunFolder.h"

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
// Numbers with any file of a run (RunFileLayout.h's list) already there are passed over, so that a
// lost, reset or corrupted counter never empties the logs of an earlier run.
int nextFreeRun(const std::string& projectDir, int counter);

// Replaces the counter file with `run` and a newline. The number is written to a new file in
// the same folder, which is then renamed over the old one, so that a crash or power cut at any
// moment leaves either the old or the new number (RunFolder::replace). False, with errno, when
// the counter could not be replaced.
bool storeRunCounter(const std::string& projectDir, int run);
