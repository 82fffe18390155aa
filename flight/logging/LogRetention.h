// Room for the next run's logs: an aircraft that flies every day fills its card in weeks, and
// a full card loses the next flight's log entirely. Before a run creates its logs, the oldest
// runs' logs are removed while the file system holding them has less free space than a floor.
#pragma once

#include <cstdint>
#include <string>

// Bytes in one unit of the floor setting.
constexpr uint64_t kBytesPerFloorUnit = 1024 * 1024;

// When the output folder's file system has less than floorBytes free (0: never), removes the
// files of the oldest runs, one run at a time and each file announced on standard output,
// until the floor is met or only the newest earlier run is left. Runs are ordered by number,
// never by file times (a Pi without a clock stamps its files with any date): counting back from
// `currentRun`, numbers above it are an older series after a lost counter and go first, the
// highest last, then those below it from the lowest. Only regular files that RunFileLayout.h
// names as a run's are removed, through the output folder's descriptor: never `currentRun`'s,
// never a link, a folder or any other file.
void retainLogs(const std::string& projectDir, uint64_t floorBytes, int currentRun);
