// A platform backend that answers every call at once and the same way each time: a device
// opens, an SPI transfer returns a fixed register image (non-zero, so the estimator's feedback
// path runs), a channel file reads "1500\n", a write is taken whole, the clock is virtual and
// a sleep only advances it. With it a flight-program pass costs what the program itself costs,
// without a kernel, without devices and without the virtual board's emulation.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/KernelInterfaces.h"
#include "platform/Platform.h"

class StubKernel : public platform::Backend {
  public:
    static constexpr uint8_t kRegisterImageByte = 0x12;

    int open(const char*, int, mode_t) override { return kFirstFd; }
    int close(int) override { return 0; }
    ssize_t read(int, void* buf, size_t count) override { return fill(buf, count); }
    ssize_t write(int, const void*, size_t count) override { return static_cast<ssize_t>(count); }
    ssize_t pread(int, void* buf, size_t count, off_t) override { return fill(buf, count); }
    int ioctl(int, unsigned long request, void* arg) override {
        if (request == platform::kSpiIocMessage1) {
            auto* transfer = static_cast<platform::SpiTransfer*>(arg);
            if (transfer->rx_buf != 0) {
                std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(transfer->rx_buf)),
                            kRegisterImageByte, transfer->len);
            }
            return static_cast<int>(transfer->len);
        }
        return 0;
    }
    void* mmap(void*, size_t, int, int, int, off_t) override {
        errno = EACCES;
        return reinterpret_cast<void*>(-1);
    }
    int munmap(void*, size_t) override { return 0; }
    FILE* fopen(const char*, const char*) override {
        errno = ENOENT;
        return nullptr;
    }
    std::vector<std::string> list_directory(const char*) override { return {}; }
    // Every descriptor is the same regular file, so a log reopened by path is still the one
    // it created.
    int fstat(int, struct stat* status) override {
        *status = {};
        status->st_mode = S_IFREG | 0644;
        status->st_dev = 1;
        status->st_ino = 1;
        return 0;
    }
    uint32_t load32(const volatile uint32_t*) override { return 0; }
    void store32(volatile uint32_t*, uint32_t) override {}
    int gettimeofday(struct timeval* tv) override {
        tv->tv_sec = static_cast<time_t>(micros / 1000000);
        tv->tv_usec = static_cast<suseconds_t>(micros % 1000000);
        return 0;
    }
    int usleep(useconds_t microseconds) override {
        micros += microseconds;
        return 0;
    }
    int gpioCfgClock(unsigned, unsigned, unsigned) override { return 0; }
    int gpioInitialise() override { return -1; }
    int gpioSetMode(unsigned, unsigned) override { return 0; }
    int gpioSetAlertFuncEx(unsigned, platform::AlertFunction, void*) override { return 0; }
    uint32_t gpioTick() override { return static_cast<uint32_t>(micros); }
    int thread_create(pthread_t*, const pthread_attr_t*, platform::ThreadBody, void*) override {
        return EAGAIN;
    }
    int thread_setschedparam(pthread_t, int, const sched_param*) override { return 0; }
    int thread_getschedparam(pthread_t, int*, sched_param*) override { return 0; }

    // The time a pass takes on the program's side: the stub's clock stands still otherwise.
    void advance(uint64_t microseconds) { micros += microseconds; }

  private:
    static constexpr int kFirstFd = 100;
    static constexpr char kChannelText[] = "1500\n";

    static ssize_t fill(void* buf, size_t count) {
        size_t n = count < sizeof kChannelText - 1 ? count : sizeof kChannelText - 1;
        std::memcpy(buf, kChannelText, n);
        return static_cast<ssize_t>(n);
    }

    uint64_t micros = 1'700'000'000'000'000ULL;
};
