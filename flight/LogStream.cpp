#include "flight/LogStream.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/Platform.h"

bool LogStream::FileText::openFile(const std::string& path, std::ios::openmode mode) {
    str(std::string());
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    flags |= (mode & std::ios::app) ? O_APPEND : O_TRUNC;
    fd = platform::open(path.c_str(), flags, 0666);
    return fd >= 0;
}

int LogStream::FileText::sync() {
    if (fd < 0) {
        return -1;
    }
    const std::string pending = str();
    str(std::string());
    size_t done = 0;
    while (done < pending.size()) {
        ssize_t n = platform::write(fd, pending.data() + done, pending.size() - done);
        if (n <= 0) {
            // A full disk or a failing medium: the line is lost, the next one is tried afresh.
            // A full disk takes what fits in the file's last block first; that part of a line
            // is taken back, so that the log holds whole lines only and the next line does not
            // run on from a broken one.
            if (done > 0) {
                takeBack(done);
            }
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

void LogStream::FileText::takeBack(size_t written) {
    // The file is appended to by this stream alone, so its end is where this write ended.
    const off_t end = platform::lseek(fd, 0, SEEK_END);
    if (end >= static_cast<off_t>(written)) {
        platform::ftruncate(fd, end - static_cast<off_t>(written));
    }
}

bool LogStream::FileText::closeFile() {
    if (fd < 0) {
        return false;
    }
    bool written = sync() == 0;
    platform::close(fd);
    fd = -1;
    return written;
}

LogStream::LogStream() : std::ostream(&text) {}

LogStream::~LogStream() {
    text.closeFile();
}

void LogStream::open(const std::string& path, std::ios::openmode mode) {
    text.closeFile();
    if (text.openFile(path, mode)) {
        clear();
    } else {
        setstate(std::ios::failbit);
    }
}

void LogStream::close() {
    if (!text.closeFile()) {
        setstate(std::ios::failbit);
    }
}
