#include "BoardUtil.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "drivers/common/BoardMap.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kApmThreadName = "ap-timer";

bool isNumber(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The thread's name as the kernel publishes it, without the line end.
std::string threadName(const std::string& commPath) {
    int fd = platform::open(commPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char name[64];
    ssize_t count = platform::read(fd, name, sizeof name);
    platform::close(fd);
    if (count <= 0) {
        return {};
    }
    std::string text(name, static_cast<size_t>(count));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

int write_file(const char* path, const char* format, ...) {
    errno = 0;
    int fd = platform::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    // Formatted whole, then handed over in one write, as a formatted print onto the
    // descriptor does: sysfs takes each write as one value.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    int count = length;
    if (length > 0) {
        // Attribute values are short: a stack buffer serves them without an allocation.
        char small[128];
        std::vector<char> large;
        char* text = small;
        if (static_cast<size_t>(length) >= sizeof small) {
            large.resize(static_cast<size_t>(length) + 1);
            text = large.data();
        }
        std::vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
        count = static_cast<int>(platform::write(fd, text, static_cast<size_t>(length)));
    }
    va_end(again);
    int savedErrno = errno;
    platform::close(fd);
    return count > 0 ? count : -savedErrno;
}

int read_file(const char* path, const char* format, ...) {
    errno = 0;
    FILE* file = platform::fopen(path, "re");
    if (file == nullptr) {
        return -errno;
    }
    va_list args;
    va_start(args, format);
    int count = std::vfscanf(file, format, args);
    va_end(args);
    int savedErrno = errno;
    std::fclose(file);
    return count > 0 ? count : -savedErrno;
}

int get_orvik_version() {
    int productId = kUnknownOrvikVersion;
    read_file(BoardMap::kProductId, "%x", &productId);
    return productId;
}

// Looks for the thread by name among every thread of every process, as "ps -AT | grep -c
// ap-timer" would, without depending on a shell, PATH or an installed ps.
int check_apm() {
    for (const std::string& pid : platform::list_directory("/proc")) {
        if (!isNumber(pid)) {
            continue;
        }
        std::string taskDir = "/proc/" + pid + "/task";
        for (const std::string& tid : platform::list_directory(taskDir.c_str())) {
            if (threadName(taskDir + "/" + tid + "/comm").find(kApmThreadName) !=
                std::string::npos) {
                std::fputs("APM is running. Can't launch the example\n", stderr);
                return 1;
            }
        }
    }
    return 0;
}
