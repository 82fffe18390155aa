/*
 * Declares the backend that stands behind the seam by default and that other backends fall back
 * on. It overrides every virtual function of Backend, including those that have a default there,
 * and has no data members, so one shared instance serves all threads. A call travels from an
 * inline function of the seam through backend() to the override here, and on to the system.
 */
#pragma once

#include "Platform.h"

namespace platform {

// Every call goes straight to the kernel, the registers and pigpio.
class LibcBackend : public Backend {
  public:
    int open(const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buf, size_t count) override;
    ssize_t write(int fd, const void* buf, size_t count) override;
    ssize_t pread(int fd, void* buf, size_t count, off_t offset) override;
    // Replaces the base version, which refuses with ESPIPE; here a real file offset moves.
    off_t lseek(int fd, off_t offset, int whence) override;
    int ftruncate(int fd, off_t length) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override;
    int munmap(void* addr, size_t length) override;
    FILE* fopen(const char* path, const char* mode) override;
    std::vector<std::string> list_directory(const char* path) override;
    // From here to list_directory_at the overrides must stay: the base versions call libc(), which
    // is this very class, so a missing one would call itself until the stack ran out. The same
    // goes for set_thread_name.
    int fstat(int fd, struct stat* status) override;
    int lstat(const char* path, struct stat* status) override;
    int statvfs(const char* path, struct statvfs* status) override;
    int flock(int fd, int operation) override;
    int fsync(int fd) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int mkdir(const char* path, mode_t mode) override;
    int openat(int folder, const char* name, int flags, mode_t mode) override;
    int fstatat(int folder, const char* name, struct stat* status, int flags) override;
    int unlinkat(int folder, const char* name, int flags) override;
    int renameat(int fromFolder, const char* from, int toFolder, const char* to) override;
    int mkdirat(int folder, const char* name, mode_t mode) override;
    int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) override;
    std::vector<std::string> list_directory_at(int folder) override;
    uint32_t load32(const volatile uint32_t* address) override;
    void store32(volatile uint32_t* address, uint32_t value) override;
    int gettimeofday(struct timeval* tv) override;
    int usleep(useconds_t microseconds) override;
    // Has to be called before gpioInitialise, since pigpio takes its clock settings only at the
    // start.
    int gpioCfgClock(unsigned micros, unsigned peripheral, unsigned source) override;
    int gpioInitialise() override;
    int gpioSetMode(unsigned gpio, unsigned mode) override;
    int gpioSetAlertFuncEx(unsigned gpio, AlertFunction function, void* userdata) override;
    uint32_t gpioTick() override;
    // The three thread calls return an error number directly and leave errno out of it, unlike the
    // file calls.
    int thread_create(pthread_t* thread, const pthread_attr_t* attr, ThreadBody body,
                      void* arg) override;
    int thread_setschedparam(pthread_t thread, int policy, const sched_param* param) override;
    int thread_getschedparam(pthread_t thread, int* policy, sched_param* param) override;
    // Without this override the base version would report success and change nothing.
    int set_timer_slack(unsigned long nanoseconds) override;
    int set_thread_name(const char* name) override;
    int socket(int domain, int type, int protocol) override;
    int fcntl(int fd, int command, int argument) override;
    ssize_t sendto(int fd, const void* buf, size_t count, int flags, const sockaddr* to,
                   socklen_t toLength) override;
    // fromLength works both ways: it holds the room at `from` before the call and the address
    // length after it, so it is set again before each receive.
    ssize_t recvfrom(int fd, void* buf, size_t count, int flags, sockaddr* from,
                     socklen_t* fromLength) override;
    int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                    addrinfo** result) override;
    // Takes lists made by this backend's getaddrinfo, which allocates them.
    void freeaddrinfo(addrinfo* list) override;
};

}  // namespace platform
