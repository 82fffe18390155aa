/*
 * Names a run's counter and log files and picks its number. A start reads the counter, takes the
 * next number that neither log uses yet, and stores it for the following start. Because the logs
 * are checked too, a lost or stale counter does not lead to a number already in use.
 */
#include "flight/RunFiles.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

constexpr const char* kCounterName = "counter.txt";
constexpr const char* kCounterNewName = "counter.txt.new";
constexpr const char* kOutputFolder = "output/";
constexpr const char* kAttitudeLogPrefix = "output/AHRS_output_";
constexpr const char* kControlLogPrefix = "output/Control_output_";
constexpr const char* kLogSuffix = ".txt";

int following(int run) {
    // Wraps to 1, since INT_MAX + 1 would overflow a signed int.
    return run == INT_MAX ? 1 : run + 1;
}

// Anything at the path, even a dangling link, counts as taken; a path that cannot be examined
// does not, since a log could not be created there either.
bool taken(const std::string& path) {
    std::error_code error;
    std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
    return type != std::filesystem::file_type::not_found &&
           type != std::filesystem::file_type::none;
}

}  // namespace

std::string withTrailingSlash(const std::string& directory) {
    // An empty directory stays empty: a slash would turn a relative path into one at the root.
    if (!directory.empty() && directory.back() != '/') {
        return directory + '/';
    }
    return directory;
}

std::string counterPath(const std::string& projectDir) {
    return withTrailingSlash(projectDir) + kCounterName;
}

std::string outputFolder(const std::string& projectDir) {
    return withTrailingSlash(projectDir) + kOutputFolder;
}

std::string attitudeLogPath(const std::string& projectDir, int run) {
    return withTrailingSlash(projectDir) + kAttitudeLogPrefix + std::to_string(run) + kLogSuffix;
}

std::string controlLogPath(const std::string& projectDir, int run) {
    return withTrailingSlash(projectDir) + kControlLogPrefix + std::to_string(run) + kLogSuffix;
}

int readRunCounter(const std::string& projectDir) {
    // Stays 0 when the file is missing or holds no number, so numbering then starts at 1.
    int counter = 0;
    std::ifstream in(counterPath(projectDir));
    in >> counter;
    return counter;
}

int nextFreeRun(const std::string& projectDir, int counter) {
    int run = following(counter);
    // With counter 7, a control log for run 8 and nothing for run 9, 8 is skipped and 9 returned.
    while (taken(attitudeLogPath(projectDir, run)) || taken(controlLogPath(projectDir, run))) {
        run = following(run);
    }
    return run;
}

bool storeRunCounter(const std::string& projectDir, int run) {
    const std::string target = counterPath(projectDir);
    const std::string fresh = withTrailingSlash(projectDir) + kCounterNewName;
    // Written beside the counter and renamed over it only after the sync, so a failed write leaves
    // the old number in place.
    FILE* file = std::fopen(fresh.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    bool written =
        std::fprintf(file, "%d\n", run) > 0 && std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
    // fclose stands first so that the file is closed even after a failed write.
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(fresh.c_str(), target.c_str()) != 0) {
        std::remove(fresh.c_str());
        return false;
    }
    return true;
}
