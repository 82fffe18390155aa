/*
 * Takes an exclusive advisory lock on a directory and keeps it while the descriptor in fd stays
 * open. acquire drops any earlier lock, opens the directory and tries once without waiting. On
 * failure it closes the descriptor and, when another holder is the cause, matches the directory's
 * device and inode against the kernel's lock table to name the process. Not finding the holder
 * changes only the message, not the outcome.
 */
#include "flight/logging/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "drivers/common/BoardMap.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kLockTable = BoardMap::kLockTable;

// The process that holds the lock on the file, from the kernel's table of locks; 0 when none
// is found (it may have ended meanwhile).
long holder(const struct stat& file) {
    FILE* table = platform::fopen(kLockTable, "r");
    if (table == nullptr) {
        return 0;
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"; waiters carry "->" after the number.
    long found = 0;
    char line[256];
    while (found == 0 && std::fgets(line, sizeof line, table) != nullptr) {
        char kind[16];
        char access[16];
        long pid = 0;
        unsigned major = 0;
        unsigned minor = 0;
        uintmax_t inode = 0;
        // The number skipped by %*d is not counted, so a full match gives 6. A waiter's line has
        // "->" where FLOCK is expected, so it stops matching there and is passed over.
        if (std::sscanf(line, "%*d: FLOCK %15s %15s %ld %x:%x:%" SCNuMAX, kind, access, &pid,
                        &major, &minor, &inode) == 6 &&
            major == ::major(file.st_dev) && minor == ::minor(file.st_dev) &&
            inode == file.st_ino) {
            found = pid;
        }
    }
    std::fclose(table);
    return found;
}

}  // namespace

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() {
    if (fd >= 0) {
        platform::close(fd);
        fd = -1;
    }
}

InstanceLock::Outcome InstanceLock::acquire(const std::string& directory) {
    release();
    // Close-on-exec keeps a program started from this one from inheriting the descriptor and, with
    // it, the lock.
    fd = platform::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "Cannot lock %s against a second start: %s\n", directory.c_str(),
                     std::strerror(errno));
        return Outcome::Unavailable;
    }
    if (platform::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return Outcome::Held;
    }
    // Saved first, because fstat and close may overwrite errno.
    const int error = errno;
    struct stat status {};
    const bool known = platform::fstat(fd, &status) == 0;
    release();
    if (error != EWOULDBLOCK) {
        std::fprintf(stderr, "Cannot lock %s against a second start: %s\n", directory.c_str(),
                     std::strerror(error));
        return Outcome::Unavailable;
    }
    const long pid = known ? holder(status) : 0;
    if (pid > 0) {
        std::fprintf(stderr, "Halvane is already running in %s (process %ld)\n", directory.c_str(),
                     pid);
    } else {
        std::fprintf(stderr, "Halvane is already running in %s\n", directory.c_str());
    }
    return Outcome::Busy;
}
