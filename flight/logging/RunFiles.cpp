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

// Anything at the path, even a dangling link, counts as taken; a path that cannot be examined
// does not, since a log could not be created there either.
bool taken(const std::string& path) {
    struct stat status {};
    return platform::lstat(path.c_str(), &status) == 0;
}

bool writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = platform::write(fd, text, length);
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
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
    readProjectFile(counterPath(projectDir), kCounterReadLimit, text);
    int counter = 0;
    std::istringstream in(text);
    in >> counter;
    return counter;
}

ProjectFileRead readProjectFile(const std::string& path, size_t limit, std::string& text) {
    text.clear();
    const int fd = platform::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        return errno == ENOENT  ? ProjectFileRead::Missing
               : errno == ELOOP ? ProjectFileRead::Link
                                : ProjectFileRead::Failed;
    }
    ProjectFileRead result = ProjectFileRead::Read;
    struct stat status {};
    if (platform::fstat(fd, &status) != 0) {
        result = ProjectFileRead::Failed;
    } else if (!S_ISREG(status.st_mode)) {
        result = ProjectFileRead::NotRegular;
    } else {
        char chunk[4096];
        for (;;) {
            const ssize_t n = platform::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                result = n < 0 ? ProjectFileRead::Failed : ProjectFileRead::Read;
                break;
            }
            text.append(chunk, static_cast<size_t>(n));
            if (text.size() > limit) {
                text.resize(limit);
                result = ProjectFileRead::TooLarge;
                break;
            }
        }
    }
    const int error = errno;
    platform::close(fd);
    errno = error;
    return result;
}

int nextFreeRun(const std::string& projectDir, int counter) {
    int run = following(counter);
    while (taken(attitudeLogPath(projectDir, run)) || taken(controlLogPath(projectDir, run))) {
        run = following(run);
    }
    return run;
}

bool storeRunCounter(const std::string& projectDir, int run) {
    const std::string target = counterPath(projectDir);
    const std::string fresh = withTrailingSlash(projectDir) + kRunCounterNewName;
    // Left by a start that was cut short, or planted: a link there must not be followed.
    platform::unlink(fresh.c_str());
    const int fd = platform::open(
        fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCounterMode);
    if (fd < 0) {
        return false;
    }
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d\n", run);
    bool stored = writeAll(fd, text, static_cast<size_t>(length)) && platform::fsync(fd) == 0;
    int error = errno;
    if (platform::close(fd) != 0 && stored) {
        stored = false;
        error = errno;
    }
    if (stored && platform::rename(fresh.c_str(), target.c_str()) != 0) {
        stored = false;
        error = errno;
    }
    if (!stored) {
        platform::unlink(fresh.c_str());
        errno = error;
    }
    return stored;
}
