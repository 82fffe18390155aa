#include "flight/logging/LogRetention.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "flight/Console.h"
#include "flight/logging/RunFiles.h"
#include "flight/logging/RunFolder.h"
#include "platform/Platform.h"

namespace {

struct RunNames {
    int run = 0;
    std::vector<std::string> names;
};

bool freeBytes(const std::string& folder, uint64_t& bytes) {
    struct statvfs status {};
    if (platform::statvfs(folder.c_str(), &status) != 0) {
        return false;
    }
    bytes = static_cast<uint64_t>(status.f_bavail) * static_cast<uint64_t>(status.f_frsize);
    return true;
}

// The run whose file the name is, written as the program writes it ("-3", "42", never "042"
// or "+4"); false for any other name.
bool runOfName(const std::string& name, int& run) {
    for (const RunFile* file : kEveryRunFile) {
        const size_t prefixLength = std::strlen(file->prefix);
        const size_t suffixLength = std::strlen(file->suffix);
        if (name.size() <= prefixLength + suffixLength ||
            name.compare(0, prefixLength, file->prefix) != 0 ||
            name.compare(name.size() - suffixLength, suffixLength, file->suffix) != 0) {
            continue;
        }
        const std::string number =
            name.substr(prefixLength, name.size() - prefixLength - suffixLength);
        errno = 0;
        char* end = nullptr;
        const long value = std::strtol(number.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX ||
            std::to_string(value) != number) {
            continue;
        }
        run = static_cast<int>(value);
        return true;
    }
    return false;
}

// The earlier runs' files, oldest first, by number alone: a Pi without a clock may have flown
// any of them under any date. Counting back from the current run, the newest earlier run is
// the one just below it; numbers above it were left by an older series, before the counter was
// lost and began again, so they are older than every number below, the highest the newest
// of them.
std::vector<RunNames> earlierRuns(const RunFolder& output, int currentRun) {
    std::map<int, RunNames> byRun;
    for (const std::string& name : output.names()) {
        int run = 0;
        struct stat status {};
        if (!runOfName(name, run) || run == currentRun || !output.entry(name, status) ||
            !S_ISREG(status.st_mode)) {
            continue;
        }
        RunNames& files = byRun[run];
        files.run = run;
        files.names.push_back(name);
    }
    std::vector<RunNames> runs;
    for (auto it = byRun.upper_bound(currentRun); it != byRun.end(); ++it) {
        runs.push_back(std::move(it->second));
    }
    for (auto it = byRun.begin(); it != byRun.end() && it->first < currentRun; ++it) {
        runs.push_back(std::move(it->second));
    }
    for (RunNames& run : runs) {
        std::sort(run.names.begin(), run.names.end());
    }
    return runs;
}

}  // namespace

void retainLogs(const std::string& projectDir, uint64_t floorBytes, int currentRun) {
    const std::string folder = outputFolder(projectDir);
    uint64_t free = 0;
    if (floorBytes == 0 || !freeBytes(folder, free) || free >= floorBytes) {
        return;
    }
    // Held meanwhile, so that the output folder is reached through it and never a link.
    const std::shared_ptr<RunFolder> project = RunFolder::of(projectDir);
    const std::shared_ptr<RunFolder> output = RunFolder::of(folder);
    if (output == nullptr) {
        return;
    }
    const std::vector<RunNames> runs = earlierRuns(*output, currentRun);
    const unsigned long long floorUnits = floorBytes / kBytesPerFloorUnit;
    // The newest earlier run stays, whatever the space: it may be the flight just flown.
    for (size_t i = 0; i + 1 < runs.size() && free < floorBytes; ++i) {
        for (const std::string& name : runs[i].names) {
            const std::string path = output->pathOf(name);
            if (output->remove(name)) {
                consolePrintf(ConsoleLevel::Info, "Removed %s: less than %llu MB free\n",
                              path.c_str(), floorUnits);
            } else {
                std::fprintf(stderr, "Cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
            }
        }
        std::fflush(stdout);
        if (!freeBytes(folder, free)) {
            return;
        }
    }
}
