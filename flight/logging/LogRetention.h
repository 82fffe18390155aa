// Room for the next run's logs: an aircraft that flies every day fills its card in weeks, and
// a full card loses the next flight's log entirely. Before a run creates its logs, the oldest
// runs' logs are removed while the file system holding them has less free space than a floor.
#pragma once

#include <cstdint>
#include <string>

// Bytes in one unit of the floor setting.
constexpr uint64_t kBytesPerFloorUnit = 1024 * 1024;

// When the output folder's file system has less than floorBytes free (0: never), removes the
// logs of the oldest runs (by their newest modification time, then by number), one run at a
// time and each file announced on standard output, until the floor is met or only the newest
// run is left. Only the program's own logs are touched: regular files named as the attitude or
// control log of a run, never `currentRun`'s, never a link, a folder or any other file.
void retainLogs(const std::string& projectDir, uint64_t floorBytes, int currentRun);
