#include "flight/telemetry/ProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/Platform.h"

namespace projectfile {

namespace {
constexpr size_t kLargestFile = 1 << 20;
constexpr mode_t kFileMode = 0644;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}
}  // namespace

bool read(const std::string& path, std::string& text, std::string& problem, bool& missing) {
    missing = false;
    const int fd = platform::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        missing = errno == ENOENT;
        problem = errno == ELOOP ? "is a link" : std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (platform::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        platform::close(fd);
        problem = "is not a regular file";
        return false;
    }
    text.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = platform::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            problem = std::strerror(errno);
            platform::close(fd);
            return false;
        }
        if (n == 0 || text.size() + static_cast<size_t>(n) > kLargestFile) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    platform::close(fd);
    return true;
}

bool replace(const std::string& path, const std::string& text, std::string& problem) {
    struct stat status {};
    if (platform::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        problem = "is not a regular file";
        return false;
    }
    const std::string fresh = path + ".new";
    platform::unlink(fresh.c_str());  // left by a run that stopped half way
    const int fd = platform::open(fresh.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = platform::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    const bool synced = written == text.size() && platform::fsync(fd) == 0;
    const int savedErrno = errno;
    platform::close(fd);
    if (!synced || platform::rename(fresh.c_str(), path.c_str()) != 0) {
        problem = std::strerror(synced ? errno : savedErrno);
        platform::unlink(fresh.c_str());
        return false;
    }
    return true;
}

std::string withSetting(const std::string& text, const std::string& key, const std::string& value) {
    std::istringstream in(text);
    std::string out;
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        const std::string body = line.substr(0, hash);
        const size_t equals = body.find('=');
        if (!found && equals != std::string::npos && trimmed(body.substr(0, equals)) == key) {
            found = true;
            line =
                key + " = " + value + (hash != std::string::npos ? "    " + line.substr(hash) : "");
        }
        out += line + "\n";
    }
    if (!found) {
        out += key + " = " + value + "\n";
    }
    return out;
}

}  // namespace projectfile
