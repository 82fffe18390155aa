/*
 * Holds the pointer to the installed backend and decides where each call of the seam goes. With
 * nothing installed, backend() falls back to the one libc instance. The base class defaults come
 * in two kinds: descriptor positioning and sockets refuse with an error, while the file, folder
 * and thread name calls go on to libc().
 */
#include "Platform.h"

#include <atomic>
#include <cerrno>

#include "LibcBackend.h"

namespace platform {

namespace {
// Null stands for the libc backend. The constant initial value is in place before any constructor
// runs, so static objects may already use the seam.
std::atomic<Backend*> installed{nullptr};
}  // namespace

off_t Backend::lseek(int, off_t, int) {
    errno = ESPIPE;
    return -1;
}

int Backend::ftruncate(int, off_t) {
    errno = EINVAL;
    return -1;
}

int Backend::socket(int, int, int) {
    errno = EAFNOSUPPORT;
    return -1;
}

int Backend::fcntl(int, int, int) {
    errno = EBADF;
    return -1;
}

ssize_t Backend::sendto(int, const void*, size_t, int, const sockaddr*, socklen_t) {
    errno = EBADF;
    return -1;
}

ssize_t Backend::recvfrom(int, void*, size_t, int, sockaddr*, socklen_t*) {
    errno = EBADF;
    return -1;
}

// The null result leaves the caller no stray pointer to read or free.
int Backend::getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
    *result = nullptr;
    return EAI_FAIL;
}

void Backend::freeaddrinfo(addrinfo*) {}

// This and the following defaults let a backend override only what it plays itself. They rely on
// LibcBackend overriding each of them.
int Backend::fstat(int fd, struct stat* status) {
    return libc().fstat(fd, status);
}
int Backend::lstat(const char* path, struct stat* status) {
    return libc().lstat(path, status);
}
int Backend::statvfs(const char* path, struct statvfs* status) {
    return libc().statvfs(path, status);
}
int Backend::flock(int fd, int operation) {
    return libc().flock(fd, operation);
}
int Backend::fsync(int fd) {
    return libc().fsync(fd);
}
int Backend::rename(const char* from, const char* to) {
    return libc().rename(from, to);
}
int Backend::unlink(const char* path) {
    return libc().unlink(path);
}
int Backend::mkdir(const char* path, mode_t mode) {
    return libc().mkdir(path, mode);
}
int Backend::openat(int folder, const char* name, int flags, mode_t mode) {
    return libc().openat(folder, name, flags, mode);
}
int Backend::fstatat(int folder, const char* name, struct stat* status, int flags) {
    return libc().fstatat(folder, name, status, flags);
}
int Backend::unlinkat(int folder, const char* name, int flags) {
    return libc().unlinkat(folder, name, flags);
}
int Backend::renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    return libc().renameat(fromFolder, from, toFolder, to);
}
int Backend::mkdirat(int folder, const char* name, mode_t mode) {
    return libc().mkdirat(folder, name, mode);
}
int Backend::linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return libc().linkat(fromFolder, from, toFolder, to, flags);
}
std::vector<std::string> Backend::list_directory_at(int folder) {
    return libc().list_directory_at(folder);
}
int Backend::set_thread_name(const char* name) {
    return libc().set_thread_name(name);
}

// The instance is made on the first call, and the language lets only one thread make it.
Backend& libc() {
    // Never destroyed: process-wide objects (the log streams and the run folders they hold)
    // close their descriptors through the seam while static objects are being destroyed, in
    // whatever order their construction left.
    static LibcBackend* const instance = new LibcBackend;
    return *instance;
}

// The acquire pairs with the release in install, so a thread that sees a new backend also sees it
// fully set up.
Backend& backend() {
    Backend* current = installed.load(std::memory_order_acquire);
    return current != nullptr ? *current : libc();
}

// The caller keeps ownership of the replacement. The first install returns the libc backend rather
// than null, so handing the result back to install restores what was in use.
Backend* install(Backend* replacement) {
    Backend* previous = installed.exchange(replacement, std::memory_order_acq_rel);
    return previous != nullptr ? previous : &libc();
}

}  // namespace platform
