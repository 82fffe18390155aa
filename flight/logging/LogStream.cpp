#include "flight/logging/LogStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "flight/Console.h"
#include "platform/Platform.h"

namespace {
// RunFolder adds O_NOFOLLOW and O_NONBLOCK: a FIFO planted at the path must not hang the loop.
constexpr int kCreateFlags = O_WRONLY | O_APPEND | O_CREAT | O_EXCL;
constexpr int kReopenFlags = O_WRONLY | O_APPEND;
constexpr mode_t kLogMode = 0666;

void sayOnConsole(const std::string& line) {
    consoleLine(line.c_str(), ConsoleLevel::Problem);
}
}  // namespace

LogStream::FileText::FileText() : lost(sayOnConsole) {}

bool LogStream::FileText::locate(const std::string& path) {
    if (folder != nullptr && path == folder->pathOf(name)) {
        return true;
    }
    // The folder is opened once and kept: a link swapped in for it later is never followed.
    folder = RunFolder::ofFile(path, name);
    return folder != nullptr;
}

bool LogStream::FileText::createExclusively(const std::string& path) {
    if (!locate(path)) {
        if (errno == ELOOP || errno == ENOTDIR) {
            // The output folder is a link or no folder: never written through.
            claim = Claim::Stopped;
        }
        return false;
    }
    fd = folder->openFile(name, kCreateFlags, kLogMode);
    if (fd < 0) {
        if (errno == EEXIST || errno == ELOOP) {
            // Something this run did not make stands where its log belongs.
            claim = Claim::Stopped;
        }
        return false;
    }
    struct stat status {};
    if (platform::fstat(fd, &status) != 0) {
        const int error = errno;
        platform::close(fd);
        fd = -1;
        claim = Claim::Stopped;
        errno = error;
        return false;
    }
    claim = Claim::Owned;
    device = status.st_dev;
    inode = status.st_ino;
    headerDue = !header.empty();
    return true;
}

bool LogStream::FileText::create(const std::string& at) {
    str(std::string());
    path = at;
    claim = Claim::None;
    lost = LostLines(sayOnConsole);  // a new run's log owes no word on an earlier one's
    lineTime = 0.0;
    // A new file is made in the folder found at its path now; reopens keep to that one.
    folder.reset();
    const bool created = createExclusively(path);
    openError = created ? 0 : errno;
    return created;
}

void LogStream::FileText::stop(const std::string& path) {
    claim = Claim::Stopped;
    std::fprintf(stderr, "Stopped writing %s: it is no longer the file this run created\n",
                 path.c_str());
}

bool LogStream::FileText::reopen(const std::string& at) {
    str(std::string());
    path = at;
    openError = 0;
    if (claim == Claim::Stopped) {
        errno = EEXIST;
        return false;
    }
    if (claim == Claim::None) {
        // The file could not be made before (a missing folder, a full disk): try again, and
        // give up for good when someone else's file took the path meanwhile.
        if (createExclusively(path)) {
            return true;
        }
        openError = errno;
        if (claim == Claim::Stopped) {
            stop(path);
        }
        errno = openError;
        return false;
    }
    fd = locate(path) ? folder->openFile(name, kReopenFlags) : -1;
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            // Removed from under the run: a fresh file of its own takes the lines from here.
            claim = Claim::None;
            return reopen(path);
        }
        // A link (ELOOP), a FIFO, device or socket (ENXIO), a folder (EISDIR): never the run's
        // own log.
        if (error == ELOOP || error == ENXIO || error == EISDIR) {
            stop(path);
        }
        openError = error;
        errno = error;
        return false;
    }
    struct stat status {};
    const bool same = platform::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_dev == device && status.st_ino == inode;
    if (!same) {
        platform::close(fd);
        fd = -1;
        stop(path);
        errno = EEXIST;
        return false;
    }
    return true;
}

int LogStream::FileText::sync() {
    if (fd < 0) {
        return -1;
    }
    std::string pending = str();
    str(std::string());
    if (headerDue) {
        pending.insert(0, header + '\n');
    }
    if (pending.empty()) {
        return 0;
    }
    size_t done = 0;
    while (done < pending.size()) {
        ssize_t n = platform::write(fd, pending.data() + done, pending.size() - done);
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            // A full disk or a failing medium: the line is lost, the next one is tried afresh.
            // A full disk takes what fits in the file's last block first; that part of a line
            // is taken back, so that the log holds whole lines only and the next line does not
            // run on from a broken one.
            if (done > 0) {
                takeBack(done);
            }
            lost.failed(path, error, lineTime);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    headerDue = false;
    lost.wrote(path, lineTime);
    return 0;
}

void LogStream::FileText::lostUnopened() {
    // A file that is not the run's own has said so already; anything else (a full disk that
    // leaves no room for a new file, a failing medium) is a line lost like a failed write.
    if (claim != Claim::Stopped && openError != 0) {
        lost.failed(path, openError, lineTime);
    }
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
    const bool opened = (mode & std::ios::app) ? text.reopen(path) : text.create(path);
    if (opened) {
        clear();
    } else {
        setstate(std::ios::failbit);
    }
}

void LogStream::writeLine(const char* line, size_t length, double timeS) {
    text.setLineTime(timeS);
    if (!is_open()) {
        text.lostUnopened();
        return;
    }
    write(line, static_cast<std::streamsize>(length));
    flush();
}

void LogStream::close() {
    if (!text.closeFile()) {
        setstate(std::ios::failbit);
    }
}
