// The one seam between Halvane and the outside world: the kernel's file and device calls,
// the mapped GPIO registers, the clock, the pigpio library, thread creation and the datagram
// sockets of the telemetry link. Drivers and
// the flight program call only these functions; a backend decides what they reach. The
// default backend is libc (and pigpio where it is installed); tests install the virtual
// board instead.
#pragma once

#include <netdb.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// pigpio's alert callback: GPIO, new level (0, 1, or 2 for a watchdog time-out), tick in
// microseconds, user data.
using AlertFunction = void (*)(int gpio, int level, uint32_t tick, void* userdata);

using ThreadBody = void* (*)(void*);

class Backend {
  public:
    virtual ~Backend() = default;

    // Files and devices; results and errno as the kernel gives them.
    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t read(int fd, void* buf, size_t count) = 0;
    virtual ssize_t write(int fd, const void* buf, size_t count) = 0;
    virtual ssize_t pread(int fd, void* buf, size_t count, off_t offset) = 0;
    // For taking back what a failed write left of a log line. A backend without real files
    // answers -1 with ESPIPE and EINVAL.
    virtual off_t lseek(int fd, off_t offset, int whence);
    virtual int ftruncate(int fd, off_t length);
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) = 0;
    virtual int munmap(void* addr, size_t length) = 0;
    // A buffered text stream, for the sysfs and /proc readers.
    virtual FILE* fopen(const char* path, const char* mode) = 0;
    // Names in a directory ("." and ".." left out); empty when it cannot be read.
    virtual std::vector<std::string> list_directory(const char* path) = 0;

    // The program's own files: the run counter, the logs, the instance lock and the space
    // left for them. Results and errno as the kernel gives them. A backend that plays no file
    // system of its own leaves these to the kernel, as it does every path it does not claim.
    virtual int fstat(int fd, struct stat* status);
    virtual int lstat(const char* path, struct stat* status);
    virtual int statvfs(const char* path, struct statvfs* status);
    virtual int flock(int fd, int operation);
    virtual int fsync(int fd);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int mkdir(const char* path, mode_t mode);

    // The same, for a name inside a folder opened once: the program's own folders are reached
    // through their descriptors, so a link swapped in for a folder after it was opened is
    // never followed. Results and errno as the kernel gives them.
    virtual int openat(int folder, const char* name, int flags, mode_t mode);
    virtual int fstatat(int folder, const char* name, struct stat* status, int flags);
    virtual int unlinkat(int folder, const char* name, int flags);
    virtual int renameat(int fromFolder, const char* from, int toFolder, const char* to);
    virtual int mkdirat(int folder, const char* name, mode_t mode);
    // A second name for a file: fails with EEXIST when anything stands at `to`, which makes
    // it the way to put a new whole file in place without ever replacing another.
    virtual int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    // Names in the folder open at `folder` ("." and ".." left out); empty when it cannot be
    // read. The descriptor stays open and its own.
    virtual std::vector<std::string> list_directory_at(int folder);

    // 32-bit register access through a window returned by mmap.
    virtual uint32_t load32(const volatile uint32_t* address) = 0;
    virtual void store32(volatile uint32_t* address, uint32_t value) = 0;

    // Clock and sleep.
    virtual int gettimeofday(struct timeval* tv) = 0;
    virtual int usleep(useconds_t microseconds) = 0;

    // The five pigpio calls of the first-generation RC input.
    virtual int gpioCfgClock(unsigned micros, unsigned peripheral, unsigned source) = 0;
    virtual int gpioInitialise() = 0;
    virtual int gpioSetMode(unsigned gpio, unsigned mode) = 0;
    virtual int gpioSetAlertFuncEx(unsigned gpio, AlertFunction function, void* userdata) = 0;
    virtual uint32_t gpioTick() = 0;

    // Threads and their scheduling.
    virtual int thread_create(pthread_t* thread, const pthread_attr_t* attr, ThreadBody body,
                              void* arg) = 0;
    virtual int thread_setschedparam(pthread_t thread, int policy, const sched_param* param) = 0;
    virtual int thread_getschedparam(pthread_t thread, int* policy, sched_param* param) = 0;
    // Names the calling thread, as `top -H` and /proc/PID/task/TID/comm show it: at most 15
    // characters, the kernel's limit. 0 or an error number, as pthread_setname_np gives them.
    // A backend whose threads are the kernel's leaves this to the kernel.
    virtual int set_thread_name(const char* name);

    // How late the kernel may wake the calling thread from a timed sleep, in nanoseconds
    // (0 or -1 with errno, as prctl gives them). A paced loop asks for the least, so that its
    // sleeps end when they are due instead of up to 50 µs later. A backend without timers of
    // its own grants every request.
    virtual int set_timer_slack(unsigned long nanoseconds) {
        (void)nanoseconds;
        return 0;
    }

    // Datagram sockets, for the telemetry link; results and errno as the kernel gives them. A
    // backend without a network answers -1 with EAFNOSUPPORT (socket) or EBADF, and
    // getaddrinfo EAI_FAIL.
    virtual int socket(int domain, int type, int protocol);
    virtual int fcntl(int fd, int command, int argument);
    virtual ssize_t sendto(int fd, const void* buf, size_t count, int flags, const sockaddr* to,
                           socklen_t toLength);
    virtual ssize_t recvfrom(int fd, void* buf, size_t count, int flags, sockaddr* from,
                             socklen_t* fromLength);
    virtual int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                            addrinfo** result);
    virtual void freeaddrinfo(addrinfo* list);
};

// The backend in use. It starts as the libc backend.
Backend& backend();

// Installs a backend (nullptr restores the default) and returns the previous one. Install
// before any thread that uses the seam starts, remove after they have ended.
Backend* install(Backend* replacement);

// The libc backend, for backends that pass some calls through to the kernel.
Backend& libc();

inline int open(const char* path, int flags, mode_t mode = 0) {
    return backend().open(path, flags, mode);
}
inline int close(int fd) {
    return backend().close(fd);
}
inline ssize_t read(int fd, void* buf, size_t count) {
    return backend().read(fd, buf, count);
}
inline ssize_t write(int fd, const void* buf, size_t count) {
    return backend().write(fd, buf, count);
}
inline ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    return backend().pread(fd, buf, count, offset);
}
inline off_t lseek(int fd, off_t offset, int whence) {
    return backend().lseek(fd, offset, whence);
}
inline int ftruncate(int fd, off_t length) {
    return backend().ftruncate(fd, length);
}
inline int ioctl(int fd, unsigned long request, void* arg) {
    return backend().ioctl(fd, request, arg);
}
inline void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return backend().mmap(addr, length, prot, flags, fd, offset);
}
inline int munmap(void* addr, size_t length) {
    return backend().munmap(addr, length);
}
inline FILE* fopen(const char* path, const char* mode) {
    return backend().fopen(path, mode);
}
inline std::vector<std::string> list_directory(const char* path) {
    return backend().list_directory(path);
}
inline int fstat(int fd, struct stat* status) {
    return backend().fstat(fd, status);
}
inline int lstat(const char* path, struct stat* status) {
    return backend().lstat(path, status);
}
inline int statvfs(const char* path, struct statvfs* status) {
    return backend().statvfs(path, status);
}
inline int flock(int fd, int operation) {
    return backend().flock(fd, operation);
}
inline int fsync(int fd) {
    return backend().fsync(fd);
}
inline int rename(const char* from, const char* to) {
    return backend().rename(from, to);
}
inline int unlink(const char* path) {
    return backend().unlink(path);
}
inline int mkdir(const char* path, mode_t mode) {
    return backend().mkdir(path, mode);
}
inline int openat(int folder, const char* name, int flags, mode_t mode = 0) {
    return backend().openat(folder, name, flags, mode);
}
inline int fstatat(int folder, const char* name, struct stat* status, int flags) {
    return backend().fstatat(folder, name, status, flags);
}
inline int unlinkat(int folder, const char* name, int flags) {
    return backend().unlinkat(folder, name, flags);
}
inline int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    return backend().renameat(fromFolder, from, toFolder, to);
}
inline int mkdirat(int folder, const char* name, mode_t mode) {
    return backend().mkdirat(folder, name, mode);
}
inline int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return backend().linkat(fromFolder, from, toFolder, to, flags);
}
inline std::vector<std::string> list_directory_at(int folder) {
    return backend().list_directory_at(folder);
}
inline uint32_t load32(const volatile uint32_t* address) {
    return backend().load32(address);
}
inline void store32(volatile uint32_t* address, uint32_t value) {
    backend().store32(address, value);
}
inline int gettimeofday(struct timeval* tv) {
    return backend().gettimeofday(tv);
}
inline int usleep(useconds_t microseconds) {
    return backend().usleep(microseconds);
}
inline int gpioCfgClock(unsigned micros, unsigned peripheral, unsigned source) {
    return backend().gpioCfgClock(micros, peripheral, source);
}
inline int gpioInitialise() {
    return backend().gpioInitialise();
}
inline int gpioSetMode(unsigned gpio, unsigned mode) {
    return backend().gpioSetMode(gpio, mode);
}
inline int gpioSetAlertFuncEx(unsigned gpio, AlertFunction function, void* userdata) {
    return backend().gpioSetAlertFuncEx(gpio, function, userdata);
}
inline uint32_t gpioTick() {
    return backend().gpioTick();
}
inline int thread_create(pthread_t* thread, const pthread_attr_t* attr, ThreadBody body,
                         void* arg) {
    return backend().thread_create(thread, attr, body, arg);
}
inline int thread_setschedparam(pthread_t thread, int policy, const sched_param* param) {
    return backend().thread_setschedparam(thread, policy, param);
}
inline int thread_getschedparam(pthread_t thread, int* policy, sched_param* param) {
    return backend().thread_getschedparam(thread, policy, param);
}
inline int set_thread_name(const char* name) {
    return backend().set_thread_name(name);
}

inline int set_timer_slack(unsigned long nanoseconds) {
    return backend().set_timer_slack(nanoseconds);
}

inline int socket(int domain, int type, int protocol) {
    return backend().socket(domain, type, protocol);
}
inline int fcntl(int fd, int command, int argument) {
    return backend().fcntl(fd, command, argument);
}
inline ssize_t sendto(int fd, const void* buf, size_t count, int flags, const sockaddr* to,
                      socklen_t toLength) {
    return backend().sendto(fd, buf, count, flags, to, toLength);
}
inline ssize_t recvfrom(int fd, void* buf, size_t count, int flags, sockaddr* from,
                        socklen_t* fromLength) {
    return backend().recvfrom(fd, buf, count, flags, from, fromLength);
}
inline int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result) {
    return backend().getaddrinfo(node, service, hints, result);
}
inline void freeaddrinfo(addrinfo* list) {
    backend().freeaddrinfo(list);
}

// True when the build links the real pigpio library.
bool has_pigpio();

}  // namespace platform
