// What each of the program's threads asks of the outside world, counted at the seam: every
// call into the backend by kind, kept per thread under the name the thread gave itself. On the
// Pi each of these calls is a system call (or, for the register accesses, a load or store), so
// the counts say what the threads would cost the kernel there, which halvane-sim's own CPU
// figures cannot: on the virtual board the calls never reach the kernel.
//
// TalliedBoard<Board> is a board with every seam call tallied on its way; it writes the tally
// to its report file when it goes away, after the program's threads have ended.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

#include "platform/Platform.h"

namespace sim {

class SeamTally {
  public:
    enum Kind {
        Open,
        Close,
        Read,
        Write,
        Pread,
        Ioctl,
        Memory,    // mmap, munmap
        Register,  // loads and stores through a mapped window
        FileCall,  // fopen, directory lists, stat, flock, fsync, rename, unlink, mkdir, seek
        Clock,     // gettimeofday
        Sleep,     // usleep
        Pigpio,
        Thread,  // creation, scheduling, names, timer slack
        Socket,  // socket, fcntl, sendto, recvfrom, name look-ups
        kKinds
    };
    static const char* name(Kind kind);

    // Counts one call of the calling thread.
    void count(Kind kind);
    // The calling thread's name from now on (threads name themselves through the seam).
    void named(const char* name);

    // One line a thread, in the order the threads first called: its name, its calls a
    // second over `seconds`, each kind's count and its thread id.
    void write(std::ostream& out, double seconds) const;

  private:
    struct PerThread {
        std::string name;
        long id = 0;
        std::array<std::atomic<uint64_t>, kKinds> counts{};
    };
    PerThread& mine();

    mutable std::mutex mutex;
    std::list<PerThread> threads;  // addresses stay put as threads are added
};

template <typename Board>
class TalliedBoard : public Board {
  public:
    template <typename... Args>
    explicit TalliedBoard(std::string reportPath, Args&&... args)
        : Board(std::forward<Args>(args)...),
          report(std::move(reportPath)),
          made(std::chrono::steady_clock::now()) {}
    ~TalliedBoard() override {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();
        std::ofstream out(report, std::ios::trunc);
        seams.write(out, seconds);
        if (!out.flush()) {
            std::fprintf(stderr, "halvane-sim: %s: cannot be written\n", report.c_str());
        }
    }

    int open(const char* path, int flags, mode_t mode) override {
        seams.count(SeamTally::Open);
        return Board::open(path, flags, mode);
    }
    int close(int fd) override {
        seams.count(SeamTally::Close);
        return Board::close(fd);
    }
    ssize_t read(int fd, void* buf, size_t count) override {
        seams.count(SeamTally::Read);
        return Board::read(fd, buf, count);
    }
    ssize_t write(int fd, const void* buf, size_t count) override {
        seams.count(SeamTally::Write);
        return Board::write(fd, buf, count);
    }
    ssize_t pread(int fd, void* buf, size_t count, off_t offset) override {
        seams.count(SeamTally::Pread);
        return Board::pread(fd, buf, count, offset);
    }
    off_t lseek(int fd, off_t offset, int whence) override {
        seams.count(SeamTally::FileCall);
        return Board::lseek(fd, offset, whence);
    }
    int ftruncate(int fd, off_t length) override {
        seams.count(SeamTally::FileCall);
        return Board::ftruncate(fd, length);
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        seams.count(SeamTally::Ioctl);
        return Board::ioctl(fd, request, arg);
    }
    void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
        seams.count(SeamTally::Memory);
        return Board::mmap(addr, length, prot, flags, fd, offset);
    }
    int munmap(void* addr, size_t length) override {
        seams.count(SeamTally::Memory);
        return Board::munmap(addr, length);
    }
    FILE* fopen(const char* path, const char* mode) override {
        seams.count(SeamTally::FileCall);
        return Board::fopen(path, mode);
    }
    std::vector<std::string> list_directory(const char* path) override {
        seams.count(SeamTally::FileCall);
        return Board::list_directory(path);
    }
    int fstat(int fd, struct stat* status) override {
        seams.count(SeamTally::FileCall);
        return Board::fstat(fd, status);
    }
    int lstat(const char* path, struct stat* status) override {
        seams.count(SeamTally::FileCall);
        return Board::lstat(path, status);
    }
    int statvfs(const char* path, struct statvfs* status) override {
        seams.count(SeamTally::FileCall);
        return Board::statvfs(path, status);
    }
    int flock(int fd, int operation) override {
        seams.count(SeamTally::FileCall);
        return Board::flock(fd, operation);
    }
    int fsync(int fd) override {
        seams.count(SeamTally::FileCall);
        return Board::fsync(fd);
    }
    int rename(const char* from, const char* to) override {
        seams.count(SeamTally::FileCall);
        return Board::rename(from, to);
    }
    int unlink(const char* path) override {
        seams.count(SeamTally::FileCall);
        return Board::unlink(path);
    }
    int mkdir(const char* path, mode_t mode) override {
        seams.count(SeamTally::FileCall);
        return Board::mkdir(path, mode);
    }
    uint32_t load32(const volatile uint32_t* address) override {
        seams.count(SeamTally::Register);
        return Board::load32(address);
    }
    void store32(volatile uint32_t* address, uint32_t value) override {
        seams.count(SeamTally::Register);
        Board::store32(address, value);
    }
    int gettimeofday(struct timeval* tv) override {
        seams.count(SeamTally::Clock);
        return Board::gettimeofday(tv);
    }
    int usleep(useconds_t microseconds) override {
        seams.count(SeamTally::Sleep);
        return Board::usleep(microseconds);
    }
    int gpioCfgClock(unsigned micros, unsigned peripheral, unsigned source) override {
        seams.count(SeamTally::Pigpio);
        return Board::gpioCfgClock(micros, peripheral, source);
    }
    int gpioInitialise() override {
        seams.count(SeamTally::Pigpio);
        return Board::gpioInitialise();
    }
    int gpioSetMode(unsigned gpio, unsigned mode) override {
        seams.count(SeamTally::Pigpio);
        return Board::gpioSetMode(gpio, mode);
    }
    int gpioSetAlertFuncEx(unsigned gpio, platform::AlertFunction function,
                           void* userdata) override {
        seams.count(SeamTally::Pigpio);
        return Board::gpioSetAlertFuncEx(gpio, function, userdata);
    }
    uint32_t gpioTick() override {
        seams.count(SeamTally::Pigpio);
        return Board::gpioTick();
    }
    int thread_create(pthread_t* thread, const pthread_attr_t* attr, platform::ThreadBody body,
                      void* arg) override {
        seams.count(SeamTally::Thread);
        return Board::thread_create(thread, attr, body, arg);
    }
    int thread_setschedparam(pthread_t thread, int policy, const sched_param* param) override {
        seams.count(SeamTally::Thread);
        return Board::thread_setschedparam(thread, policy, param);
    }
    int thread_getschedparam(pthread_t thread, int* policy, sched_param* param) override {
        seams.count(SeamTally::Thread);
        return Board::thread_getschedparam(thread, policy, param);
    }
    int set_thread_name(const char* name) override {
        seams.count(SeamTally::Thread);
        seams.named(name);
        return Board::set_thread_name(name);
    }
    int set_timer_slack(unsigned long nanoseconds) override {
        seams.count(SeamTally::Thread);
        return Board::set_timer_slack(nanoseconds);
    }
    int socket(int domain, int type, int protocol) override {
        seams.count(SeamTally::Socket);
        return Board::socket(domain, type, protocol);
    }
    int fcntl(int fd, int command, int argument) override {
        seams.count(SeamTally::Socket);
        return Board::fcntl(fd, command, argument);
    }
    ssize_t sendto(int fd, const void* buf, size_t count, int flags, const sockaddr* to,
                   socklen_t toLength) override {
        seams.count(SeamTally::Socket);
        return Board::sendto(fd, buf, count, flags, to, toLength);
    }
    ssize_t recvfrom(int fd, void* buf, size_t count, int flags, sockaddr* from,
                     socklen_t* fromLength) override {
        seams.count(SeamTally::Socket);
        return Board::recvfrom(fd, buf, count, flags, from, fromLength);
    }
    int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                    addrinfo** result) override {
        seams.count(SeamTally::Socket);
        return Board::getaddrinfo(node, service, hints, result);
    }
    void freeaddrinfo(addrinfo* list) override {
        seams.count(SeamTally::Socket);
        Board::freeaddrinfo(list);
    }

  private:
    SeamTally seams;
    std::string report;
    std::chrono::steady_clock::time_point made;
};

}  // namespace sim
