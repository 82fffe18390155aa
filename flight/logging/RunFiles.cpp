#include "flight/logging/RunFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sstream>

#include "platform/Platform.h"

namespace {

int following(int run) {
    return run == INT_MAX ? 1 : run + 1;
}

// Far more than any number with the white space before it; a bigger file is not a counter the
// program wrote, and only this much of it is read.
constexpr size_t kCounterReadLimit = 1024 * 1024;
constexpr mode_t kCounterMode = 0666;

// Anything at a name of the run, even a dangling link, counts as taken.
bool runTaken(const RunFolder& output, int run) {
    for (const RunFile* file : kEveryRunFile) {
        struct stat status {};
        if (output.entry(runFileName(*file, run), status)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string withTrailingSlash(const std::string& directory) {
    if (!directory.empty() && directory.back() != '/') {
        return directory + '/';
    }
    return directory;
}

std::string counterPath(const std::string& projectDir) {
    return withTrailingSlash(projectDir) + kRunCounterName;
}

std::string outputFolder(const std::string& projectDir) {
    return withTrailingSlash(projectDir) + kOutputFolderName + '/';
}

std::string runFilePath(const std::string& projectDir, const RunFile& file, int run) {
    return outputFolder(projectDir) + runFileName(file, run);
}

std::string attitudeLogPath(const std::string& projectDir, int run) {
    return runFilePath(projectDir, kAttitudeLogFile, run);
}

std::string controlLogPath(const std::string& projectDir, int run) {
    return runFilePath(projectDir, kControlLogFile, run);
}

int readRunCounter(const std::string& projectDir) {
    // Only the file an earlier start renamed into place: a FIFO or device planted there must
    // not hang or flood the start-up.
    std::string text;
    std::shared_ptr<RunFolder> project = RunFolder::of(projectDir);
    if (project != nullptr) {
        project->read(kRunCounterName, kCounterReadLimit, text);
    }
    int counter = 0;
    std::istringstream in(text);
    in >> counter;
    return counter;
}

int nextFreeRun(const std::string& projectDir, int counter) {
    int run = following(counter);
    // Held meanwhile, so that the output folder is reached through it.
    const std::shared_ptr<RunFolder> project = RunFolder::of(projectDir);
    const std::shared_ptr<RunFolder> output = RunFolder::of(outputFolder(projectDir));
    if (output == nullptr) {
        return run;
    }
    while (runTaken(*output, run)) {
        run = following(run);
    }
    return run;
}

bool storeRunCounter(const std::string& projectDir, int run) {
    const std::shared_ptr<RunFolder> project = RunFolder::of(projectDir);
    if (project == nullptr) {
        return false;
    }
    return project->replace(kRunCounterName, std::to_string(run) + '\n', kCounterMode);
}
