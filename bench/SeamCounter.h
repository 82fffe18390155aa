// A platform backend that counts every call through the seam and hands it on to another
// backend (the virtual board, or the stub kernel). The seam is the flight program's only way
// to the kernel, so what it counts per pass is what the program asks of the kernel per pass.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

// Wraps another platform backend: each override adds one to the counter for its kind of call, then
// passes the same arguments to the inner backend and returns its answer unchanged. The counters
// only grow, so the cost of a stretch of code is the difference between two readings taken around
// it. They are relaxed atomics shared by all threads that call through this object, which makes
// each total exact but gives no ordering between different kinds.
class SeamCounter : public platform::Backend {
  public:
    // The values index both the counters and the names table, so a new kind goes before kCalls and
    // its label goes at the same position in name().
    enum Call {
        Open,
        Close,
        Read,
        Write,
        Pread,
        Ioctl,
        Mmap,
        Munmap,
        Fopen,
        ListDirectory,
        Fstat,
        FileCall,  // lstat, statvfs, flock, fsync, rename, unlink, mkdir
        Load32,
        Store32,
        Gettimeofday,
        Usleep,
        Pigpio,
        Thread,
        // Not a call but the number of kinds, 18 here, because the enumerators start at 0. It
        // sizes the arrays and must not be passed to count() or name(), which do not check their
        // index.
        kCalls
    };

    // Only a reference is kept, so the inner backend must outlive this object.
    explicit SeamCounter(platform::Backend& inner) : inner(inner) {}

    uint64_t count(Call call) const { return counts[call].load(std::memory_order_relaxed); }
    // Copies the counters one after another, so calls made by other threads meanwhile may show in
    // some entries and not in others. For a per-pass figure, subtract two snapshots: Read going
    // from 1000 to 1300 over 100 passes is 3 reads per pass.
    std::array<uint64_t, kCalls> snapshot() const {
        std::array<uint64_t, kCalls> out{};
        for (size_t i = 0; i < kCalls; ++i) {
            out[i] = counts[i].load(std::memory_order_relaxed);
        }
        return out;
    }
    static const char* name(Call call) {
        // Too many labels would not compile, but a missing one would leave a null pointer at the
        // end and shift the labels after the gap.
        static const char* const names[kCalls] = {
            "open",   "close",   "read",         "write",   "pread",  "ioctl",
            "mmap",   "munmap",  "fopen",        "listdir", "fstat",  "file",
            "load32", "store32", "gettimeofday", "usleep",  "pigpio", "thread"};
        return names[call];
    }

    int open(const char* path, int flags, mode_t mode) override {
        // Counting comes before the call, so failed calls count too, and nothing runs after the
        // inner backend that could disturb the errno it set.
        bump(Open);
        return inner.open(path, flags, mode);
    }
    int close(int fd) override {
        bump(Close);
        return inner.close(fd);
    }
    // Counts calls, not bytes: a caller that repeats a short read adds one each time.
    ssize_t read(int fd, void* buf, size_t count) override {
        bump(Read);
        return inner.read(fd, buf, count);
    }
    ssize_t write(int fd, const void* buf, size_t count) override {
        bump(Write);
        return inner.write(fd, buf, count);
    }
    ssize_t pread(int fd, void* buf, size_t count, off_t offset) override {
        bump(Pread);
        return inner.pread(fd, buf, count, offset);
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        bump(Ioctl);
        return inner.ioctl(fd, request, arg);
    }
    void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
        bump(Mmap);
        return inner.mmap(addr, length, prot, flags, fd, offset);
    }
    int munmap(void* addr, size_t length) override {
        bump(Munmap);
        return inner.munmap(addr, length);
    }
    // Counts the opening alone; there is no override here for reads or writes on the returned
    // stream.
    FILE* fopen(const char* path, const char* mode) override {
        bump(Fopen);
        return inner.fopen(path, mode);
    }
    std::vector<std::string> list_directory(const char* path) override {
        bump(ListDirectory);
        return inner.list_directory(path);
    }
    int fstat(int fd, struct stat* status) override {
        bump(Fstat);
        return inner.fstat(fd, status);
    }
    int lstat(const char* path, struct stat* status) override {
        bump(FileCall);
        return inner.lstat(path, status);
    }
    int statvfs(const char* path, struct statvfs* status) override {
        bump(FileCall);
        return inner.statvfs(path, status);
    }
    int flock(int fd, int operation) override {
        bump(FileCall);
        return inner.flock(fd, operation);
    }
    int fsync(int fd) override {
        bump(FileCall);
        return inner.fsync(fd);
    }
    int rename(const char* from, const char* to) override {
        bump(FileCall);
        return inner.rename(from, to);
    }
    int unlink(const char* path) override {
        bump(FileCall);
        return inner.unlink(path);
    }
    int mkdir(const char* path, mode_t mode) override {
        bump(FileCall);
        return inner.mkdir(path, mode);
    }
    uint32_t load32(const volatile uint32_t* address) override {
        bump(Load32);
        return inner.load32(address);
    }
    void store32(volatile uint32_t* address, uint32_t value) override {
        bump(Store32);
        inner.store32(address, value);
    }
    int gettimeofday(struct timeval* tv) override {
        bump(Gettimeofday);
        return inner.gettimeofday(tv);
    }
    int usleep(useconds_t microseconds) override {
        bump(Usleep);
        return inner.usleep(microseconds);
    }
    // The five gpio functions share one counter, so a gpioTick weighs as much as a gpioInitialise
    // and set-up calls cannot be told from periodic ones.
    int gpioCfgClock(unsigned micros, unsigned peripheral, unsigned source) override {
        bump(Pigpio);
        return inner.gpioCfgClock(micros, peripheral, source);
    }
    int gpioInitialise() override {
        bump(Pigpio);
        return inner.gpioInitialise();
    }
    int gpioSetMode(unsigned gpio, unsigned mode) override {
        bump(Pigpio);
        return inner.gpioSetMode(gpio, mode);
    }
    // The function and its userdata go on unwrapped, so registering counts once and the alerts
    // delivered later add nothing by themselves.
    int gpioSetAlertFuncEx(unsigned gpio, platform::AlertFunction function,
                           void* userdata) override {
        bump(Pigpio);
        return inner.gpioSetAlertFuncEx(gpio, function, userdata);
    }
    uint32_t gpioTick() override {
        bump(Pigpio);
        return inner.gpioTick();
    }
    int thread_create(pthread_t* thread, const pthread_attr_t* attr, platform::ThreadBody body,
                      void* arg) override {
        bump(Thread);
        return inner.thread_create(thread, attr, body, arg);
    }
    int thread_setschedparam(pthread_t thread, int policy, const sched_param* param) override {
        bump(Thread);
        return inner.thread_setschedparam(thread, policy, param);
    }
    int thread_getschedparam(pthread_t thread, int* policy, sched_param* param) override {
        bump(Thread);
        return inner.thread_getschedparam(thread, policy, param);
    }

  private:
    // The increment is atomic, so no count is lost when several threads call at once; relaxed
    // order is enough because no other data depends on it.
    void bump(Call call) { counts[call].fetch_add(1, std::memory_order_relaxed); }

    platform::Backend& inner;
    // The empty braces start every counter at zero.
    std::array<std::atomic<uint64_t>, kCalls> counts{};
};
