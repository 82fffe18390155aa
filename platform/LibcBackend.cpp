/*
 * Passes each call of the seam on to the C library, pthreads or the pigpio binding and hands back
 * the result as it comes, so errno and error numbers reach the caller untouched. Only the two
 * directory listings do work of their own, turning an open directory into a vector of names. The
 * class keeps no state, so calls from several threads meet only in the kernel and the libraries.
 * The leading `::` matters throughout: without it a name such as open would find the member
 * itself, and the call would recurse without end.
 */
#include "LibcBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Pigpio.h"

namespace platform {

// The mode counts only when the flags can create a file, and the process umask still takes bits
// away from it.
int LibcBackend::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int LibcBackend::close(int fd) {
    return ::close(fd);
}
ssize_t LibcBackend::read(int fd, void* buf, size_t count) {
    return ::read(fd, buf, count);
}
ssize_t LibcBackend::write(int fd, const void* buf, size_t count) {
    return ::write(fd, buf, count);
}
ssize_t LibcBackend::pread(int fd, void* buf, size_t count, off_t offset) {
    return ::pread(fd, buf, count, offset);
}
off_t LibcBackend::lseek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int LibcBackend::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
// The third argument is always pointer-sized here; a request that takes a plain number needs that
// number cast into arg.
int LibcBackend::ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}
// Failure is MAP_FAILED, which is not a null pointer, so a null check does not catch it.
void* LibcBackend::mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return ::mmap(addr, length, prot, flags, fd, offset);
}
int LibcBackend::munmap(void* addr, size_t length) {
    return ::munmap(addr, length);
}
FILE* LibcBackend::fopen(const char* path, const char* mode) {
    return ::fopen(path, mode);
}

// The names come in the order the file system yields them, unsorted. A folder that cannot be
// opened gives the same empty list as one with no entries.
std::vector<std::string> LibcBackend::list_directory(const char* path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path);
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // Both entries lead out of the listing, to the folder itself and to its parent, so a
        // caller that walks the names would loop or climb.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            // Copied at once, because the next readdir may overwrite the entry.
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

int LibcBackend::fstat(int fd, struct stat* status) {
    return ::fstat(fd, status);
}
int LibcBackend::lstat(const char* path, struct stat* status) {
    return ::lstat(path, status);
}
int LibcBackend::statvfs(const char* path, struct statvfs* status) {
    return ::statvfs(path, status);
}
int LibcBackend::flock(int fd, int operation) {
    return ::flock(fd, operation);
}
int LibcBackend::fsync(int fd) {
    return ::fsync(fd);
}
// An existing file at the new name is replaced in one step: a reader sees the old file or the new
// one, never a part.
int LibcBackend::rename(const char* from, const char* to) {
    return std::rename(from, to);
}
int LibcBackend::unlink(const char* path) {
    return ::unlink(path);
}
int LibcBackend::mkdir(const char* path, mode_t mode) {
    return ::mkdir(path, mode);
}
int LibcBackend::openat(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}
int LibcBackend::fstatat(int folder, const char* name, struct stat* status, int flags) {
    return ::fstatat(folder, name, status, flags);
}
int LibcBackend::unlinkat(int folder, const char* name, int flags) {
    return ::unlinkat(folder, name, flags);
}
int LibcBackend::renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    return ::renameat(fromFolder, from, toFolder, to);
}
int LibcBackend::mkdirat(int folder, const char* name, mode_t mode) {
    return ::mkdirat(folder, name, mode);
}
int LibcBackend::linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return ::linkat(fromFolder, from, toFolder, to, flags);
}
// Opening "." anew, unlike dup, gives the copy a read position of its own, so each call lists from
// the start and leaves the caller's position alone.
std::vector<std::string> LibcBackend::list_directory_at(int folder) {
    std::vector<std::string> names;
    // fdopendir takes the descriptor over; a copy keeps the caller's open.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    // Until fdopendir succeeds the copy still belongs to this function and has to be closed here;
    // afterwards closedir closes it along with the stream.
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

// Volatile makes every call one real load, so a polling loop sees the register change. It puts no
// order on other memory.
uint32_t LibcBackend::load32(const volatile uint32_t* address) {
    return *address;
}
void LibcBackend::store32(volatile uint32_t* address, uint32_t value) {
    *address = value;
}

int LibcBackend::gettimeofday(struct timeval* tv) {
    return ::gettimeofday(tv, nullptr);
}
int LibcBackend::usleep(useconds_t microseconds) {
    return ::usleep(microseconds);
}

int LibcBackend::gpioCfgClock(unsigned micros, unsigned peripheral, unsigned source) {
    return pigpio::cfgClock(micros, peripheral, source);
}
int LibcBackend::gpioInitialise() {
    return pigpio::initialise();
}
int LibcBackend::gpioSetMode(unsigned gpio, unsigned mode) {
    return pigpio::setMode(gpio, mode);
}
int LibcBackend::gpioSetAlertFuncEx(unsigned gpio, AlertFunction function, void* userdata) {
    return pigpio::setAlertFuncEx(gpio, function, userdata);
}
// The tick wraps after 2^32 microseconds, about 71.6 minutes. Unsigned subtraction still gives the
// right interval: from 4294967290 to 10 is 16.
uint32_t LibcBackend::gpioTick() {
    return pigpio::tick();
}

int LibcBackend::thread_create(pthread_t* thread, const pthread_attr_t* attr, ThreadBody body,
                               void* arg) {
    return ::pthread_create(thread, attr, body, arg);
}
int LibcBackend::thread_setschedparam(pthread_t thread, int policy, const sched_param* param) {
    return ::pthread_setschedparam(thread, policy, param);
}
int LibcBackend::thread_getschedparam(pthread_t thread, int* policy, sched_param* param) {
    return ::pthread_getschedparam(thread, policy, param);
}

// The unused arguments are written as unsigned long because prctl is variadic and the kernel reads
// full words. The kernel takes a slack of 0 as a return to the thread's default, so the smallest
// real request is 1.
int LibcBackend::set_timer_slack(unsigned long nanoseconds) {
    return ::prctl(PR_SET_TIMERSLACK, nanoseconds, 0UL, 0UL, 0UL);
}

int LibcBackend::set_thread_name(const char* name) {
    return ::pthread_setname_np(::pthread_self(), name);
}

int LibcBackend::socket(int domain, int type, int protocol) {
    return ::socket(domain, type, protocol);
}
int LibcBackend::fcntl(int fd, int command, int argument) {
    return ::fcntl(fd, command, argument);
}
ssize_t LibcBackend::sendto(int fd, const void* buf, size_t count, int flags, const sockaddr* to,
                            socklen_t toLength) {
    return ::sendto(fd, buf, count, flags, to, toLength);
}
ssize_t LibcBackend::recvfrom(int fd, void* buf, size_t count, int flags, sockaddr* from,
                              socklen_t* fromLength) {
    return ::recvfrom(fd, buf, count, flags, from, fromLength);
}
// Errors come back as EAI_ codes, not through errno. The call can block while a name is looked up.
int LibcBackend::getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                             addrinfo** result) {
    return ::getaddrinfo(node, service, hints, result);
}
void LibcBackend::freeaddrinfo(addrinfo* list) {
    ::freeaddrinfo(list);
}

}  // namespace platform
