#include "flight/logging/LogRetention.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "flight/Console.h"
#include "flight/logging/RunFiles.h"
#include "platform/Platform.h"

namespace {

// The program's own logs; halvane-sim's files beside them are never removed.
constexpr const RunFile* kProgramLogs[] = {&kAttitudeLogFile, &kControlLogFile};

struct RunLogs {
    int run = 0;
    struct timespec newest {};
    std::vector<std::string> paths;
};

bool freeBytes(const std::string& folder, uint64_t& bytes) {
    struct statvfs status {};
    if (platform::statvfs(folder.c_str(), &status) != 0) {
        return false;
    }
    bytes = static_cast<uint64_t>(status.f_bavail) * static_cast<uint64_t>(status.f_frsize);
    return true;
}

// The run whose log the name is, written as the program writes it ("-3", "42", never "042"
// or "+4"); false for any other name.
bool runOfLogName(const std::string& name, int& run) {
    for (const RunFile* log : kProgramLogs) {
        const size_t prefixLength = std::strlen(log->prefix);
        const size_t suffixLength = std::strlen(log->suffix);
        if (name.size() <= prefixLength + suffixLength ||
            name.compare(0, prefixLength, log->prefix) != 0 ||
            name.compare(name.size() - suffixLength, suffixLength, log->suffix) != 0) {
            continue;
        }
        const std::string number =
            name.substr(prefixLength, name.size() - prefixLength - suffixLength);
        errno = 0;
        char* end = nullptr;
        const long value = std::strtol(number.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX ||
            std::to_string(value) != number) {
            return false;
        }
        run = static_cast<int>(value);
        return true;
    }
    return false;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The earlier runs' logs in the folder, oldest first.
std::vector<RunLogs> earlierRuns(const std::string& folder, int currentRun) {
    std::map<int, RunLogs> byRun;
    for (const std::string& name : platform::list_directory(folder.c_str())) {
        int run = 0;
        if (!runOfLogName(name, run) || run == currentRun) {
            continue;
        }
        const std::string path = folder + name;
        struct stat status {};
        if (platform::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        RunLogs& logs = byRun[run];
        logs.run = run;
        if (logs.paths.empty() || earlier(logs.newest, status.st_mtim)) {
            logs.newest = status.st_mtim;
        }
        logs.paths.push_back(path);
    }
    std::vector<RunLogs> runs;
    for (auto& entry : byRun) {
        std::sort(entry.second.paths.begin(), entry.second.paths.end());
        runs.push_back(std::move(entry.second));
    }
    std::stable_sort(runs.begin(), runs.end(), [](const RunLogs& a, const RunLogs& b) {
        return earlier(a.newest, b.newest);
    });
    return runs;
}

}  // namespace

void retainLogs(const std::string& projectDir, uint64_t floorBytes, int currentRun) {
    const std::string folder = outputFolder(projectDir);
    uint64_t free = 0;
    if (floorBytes == 0 || !freeBytes(folder, free) || free >= floorBytes) {
        return;
    }
    const std::vector<RunLogs> runs = earlierRuns(folder, currentRun);
    const unsigned long long floorUnits = floorBytes / kBytesPerFloorUnit;
    // The newest earlier run stays, whatever the space: it may be the flight just flown.
    for (size_t i = 0; i + 1 < runs.size() && free < floorBytes; ++i) {
        for (const std::string& path : runs[i].paths) {
            if (platform::unlink(path.c_str()) == 0) {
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
