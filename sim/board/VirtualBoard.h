// A platform backend that plays a Raspberry Pi carrying an Orvik board: chips behind their
// device nodes and bus addresses, the kernel's files, the GPIO block behind /dev/mem, pigpio,
// a virtual clock, faults on demand and a record of every access. Paths under /dev/, /sys/
// and /proc/ belong to the board; every other path falls through to the real kernel, so run
// counters, logs and temporary files stay real files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "sim/board/AccessRecord.h"
#include "sim/board/DatagramNetwork.h"
#include "sim/board/FileNode.h"
#include "sim/board/GpioBlock.h"
#include "sim/board/I2cDevice.h"
#include "sim/board/SpiDevice.h"
#include "sim/world/World.h"

namespace sim {

enum class Fault {
    None,
    Absent,        // open fails (ENOENT unless another errno is given)
    Silent,        // SPI reads zeros; I2C does not acknowledge; files read empty
    Corrupt,       // received bytes are garbled
    RefuseWrites,  // writes fail (EIO unless another errno is given)
    ReadError,     // reads and transfers fail (EIO unless another errno is given)
};

class VirtualBoard : public platform::Backend {
  public:
    static constexpr const char* kI2cBus = "/dev/i2c-1";
    static constexpr const char* kCpuinfo = "/proc/cpuinfo";
    static constexpr const char* kProductId = "/sys/firmware/devicetree/base/hat/product_id";

    VirtualBoard();
    ~VirtualBoard() override;
    VirtualBoard(const VirtualBoard&) = delete;
    VirtualBoard& operator=(const VirtualBoard&) = delete;

    // Makes this board the seam's backend; the destructor removes it again.
    void install();
    void uninstall();

    World& world() { return theWorld; }
    AccessRecord& record() { return theRecord; }
    GpioBlock& gpio() { return theGpio; }
    DatagramNetwork& network() { return theNetwork; }

    // Wiring. Do it before program threads start: routing does not change while they run.
    void attachSpi(const std::string& path, std::shared_ptr<SpiDevice> device);
    void attachI2c(uint8_t address, std::shared_ptr<I2cDevice> device);
    void detachI2c(uint8_t address);
    void addFile(const std::string& path, std::shared_ptr<FileNode> node);
    std::shared_ptr<TextFile> addTextFile(const std::string& path, std::string text,
                                          bool writable = false);
    void removeFile(const std::string& path);
    std::shared_ptr<FileNode> file(const std::string& path) const;
    bool hasFile(const std::string& path) const;

    // The Raspberry Pi generation that /proc/cpuinfo names (1, 2 or 3; 0 for a cpuinfo
    // without a Hardware line). It also decides where the GPIO block lies in /dev/mem.
    void setPiGeneration(int generation);
    int piGeneration() const { return piGen.load(); }
    uint64_t gpioBase() const;
    // The device tree's board identification text; an empty optional removes the file.
    void setProductIdText(const std::string& text);
    void removeProductId();
    // A process with the given thread names appears under /proc; returns its pid.
    int addProcess(const std::vector<std::string>& threadNames);

    // Faults per device: a device path, a file path, i2cName(address) or kPigpio.
    //
    // A path outside /dev/, /sys/ and /proc/ names real files: the fault applies to every
    // real file whose path begins with it (a folder given with its final '/'). Absent makes
    // opens fail; RefuseWrites makes writes fail, and with ENOSPC plays a full file system:
    // a write still fills the file's last, partly used 4 KiB block and returns that short
    // count, the next one fails. Other faults leave real files alone.
    //
    // kPigpio: Absent makes gpioInitialise fail, Silent and ReadError stop the alerts from
    // being delivered (a quiet line), Corrupt garbles their ticks.
    static constexpr const char* kPigpio = "pigpio";
    void setFault(const std::string& device, Fault fault, int errnoValue = 0);
    Fault fault(const std::string& device) const;
    // The fault takes effect once the device has opened `opens` more times (for a failure
    // in the middle of a driver's set-up).
    void setFaultAfterOpens(const std::string& device, int opens, Fault fault, int errnoValue = 0);
    static std::string i2cName(uint8_t address);

    // Virtual clock: gettimeofday reads it and usleep advances it without waiting.
    void useVirtualClock(uint64_t startMicros = 1'700'000'000'000'000ULL);
    bool usesVirtualClock() const { return virtualClock.load(); }
    uint64_t nowMicros() const;
    void advanceClock(uint64_t micros);
    void setClockMicros(uint64_t micros);

    // pigpio as the board plays it.
    void setPigpioStarts(bool starts) { pigpioStarts.store(starts); }
    bool pigpioInitialised() const { return pigpioUp.load(); }
    unsigned pigpioSampleMicros() const { return sampleMicros.load(); }
    unsigned pigpioPeripheral() const { return samplePeripheral.load(); }
    int pigpioMode(unsigned gpio) const;
    bool hasAlert(unsigned gpio) const;
    // Calls the alert function registered for the GPIO, if any; true when one was called (or,
    // with kPigpio silent, when one is registered).
    // The alert cannot be removed while it runs, so none reaches a removed owner.
    bool deliverAlert(unsigned gpio, int level, uint32_t tick);
    // gpioTick: microseconds of the board's clock plus this offset, modulo 2^32.
    void setTickOffset(uint32_t offset) { tickOffset.store(offset); }

    // Threads created through the seam.
    void failThreadCreation(int nth);  // the nth creation from now fails with EAGAIN
    // Ends every thread created through the seam at its next sleep, and joins them.
    void stopThreads();
    size_t threadCount() const;
    // By default scheduling requests are recorded and granted without touching the real
    // scheduler; with real scheduling they go to the kernel.
    void setRealScheduling(bool real) { realScheduling.store(real); }
    void setRefuseScheduling(bool refuse) { refuseScheduling.store(refuse); }
    // Timer slack asked for through the seam, by thread, in the order asked. With the real
    // clock each request also goes to the kernel, for the thread that made it.
    struct TimerSlackRequest {
        pthread_t thread;
        unsigned long nanoseconds;
    };
    std::vector<TimerSlackRequest> timerSlackRequests() const;

    // After every sleep of exactly this length, calls the hook with the monotonic clock's
    // microseconds when the sleep began and when it ended: a loop whose pass ends in one such
    // sleep is timed without touching it. Set it before program threads start; an empty hook
    // removes it.
    using SleepHook = std::function<void(uint64_t beganMicros, uint64_t endedMicros)>;
    void watchSleeps(useconds_t microseconds, SleepHook hook);

    // platform::Backend
    int open(const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buf, size_t count) override;
    ssize_t write(int fd, const void* buf, size_t count) override;
    ssize_t pread(int fd, void* buf, size_t count, off_t offset) override;
    // Real files only; the board's own files and devices answer ESPIPE and EINVAL.
    off_t lseek(int fd, off_t offset, int whence) override;
    int ftruncate(int fd, off_t length) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override;
    int munmap(void* addr, size_t length) override;
    FILE* fopen(const char* path, const char* mode) override;
    std::vector<std::string> list_directory(const char* path) override;
    uint32_t load32(const volatile uint32_t* address) override;
    void store32(volatile uint32_t* address, uint32_t value) override;
    int gettimeofday(struct timeval* tv) override;
    int usleep(useconds_t microseconds) override;
    int gpioCfgClock(unsigned micros, unsigned peripheral, unsigned source) override;
    int gpioInitialise() override;
    int gpioSetMode(unsigned gpio, unsigned mode) override;
    int gpioSetAlertFuncEx(unsigned gpio, platform::AlertFunction function,
                           void* userdata) override;
    uint32_t gpioTick() override;
    int thread_create(pthread_t* thread, const pthread_attr_t* attr, platform::ThreadBody body,
                      void* arg) override;
    int thread_setschedparam(pthread_t thread, int policy, const sched_param* param) override;
    int thread_getschedparam(pthread_t thread, int* policy, sched_param* param) override;
    int set_timer_slack(unsigned long nanoseconds) override;
    // Datagram sockets: the network's.
    int socket(int domain, int type, int protocol) override;
    int fcntl(int fd, int command, int argument) override;
    ssize_t sendto(int fd, const void* buf, size_t count, int flags, const sockaddr* to,
                   socklen_t toLength) override;
    ssize_t recvfrom(int fd, void* buf, size_t count, int flags, sockaddr* from,
                     socklen_t* fromLength) override;
    int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                    addrinfo** result) override;
    void freeaddrinfo(addrinfo* list) override;

  private:
    enum class NodeKind { Spi, I2c, File, Mem };
    struct OpenFile {
        NodeKind kind;
        std::string path;
        std::shared_ptr<SpiDevice> spi;
        std::shared_ptr<FileNode> node;
        int flags = 0;
        off_t position = 0;
        int i2cAddress = -1;
    };
    struct FaultEntry {
        Fault fault = Fault::None;
        int errnoValue = 0;
    };
    struct Window {
        GpioBlock* block;  // null: a window elsewhere in physical memory, which reads zeros
    };
    struct Schedule {
        pthread_t thread;
        int policy;
        int priority;
    };

    static bool claims(const std::string& path);
    bool lookupOpen(int fd, OpenFile& out) const;
    FaultEntry faultOf(const std::string& device) const;
    FaultEntry realPathFault(const std::string& path) const;
    ssize_t writeReal(int fd, const void* buf, size_t count);
    void countOpen(const std::string& device);
    std::shared_ptr<I2cDevice> i2cAt(int address) const;
    void garble(uint8_t* data, size_t length);
    void violation(const std::string& what);
    void exitIfStopping();
    uint64_t realMicros() const;

    World theWorld;
    AccessRecord theRecord;
    GpioBlock theGpio;
    DatagramNetwork theNetwork;

    mutable std::mutex wiringMutex;
    std::map<std::string, std::shared_ptr<SpiDevice>> spiDevices;
    std::map<int, std::shared_ptr<I2cDevice>> i2cDevices;
    std::map<std::string, std::shared_ptr<FileNode>> files;
    std::map<std::string, FaultEntry> faults;
    struct DelayedFault {
        int opensLeft;
        FaultEntry entry;
    };
    std::map<std::string, DelayedFault> delayedFaults;
    int nextPid = 4000;

    mutable std::mutex fdMutex;
    std::map<int, OpenFile> openFiles;
    // Real files opened since a fault was first set on a real path: their paths, so that a
    // write meets the fault its file's path has then.
    std::atomic<bool> realPathFaults{false};
    std::map<int, std::string> realFiles;

    mutable std::mutex windowMutex;
    std::map<uintptr_t, Window> windows;

    std::mutex noiseMutex;
    std::mt19937 noise{12345};

    std::atomic<int> piGen{3};
    std::atomic<bool> installed{false};

    std::atomic<bool> virtualClock{false};
    std::atomic<uint64_t> clockMicros{0};
    std::atomic<uint32_t> tickOffset{0};
    uint64_t startRealMicros;

    std::atomic<bool> pigpioStarts{true};
    std::atomic<bool> pigpioUp{false};
    std::atomic<unsigned> sampleMicros{5};
    std::atomic<unsigned> samplePeripheral{1};
    mutable std::mutex alertMutex;
    std::map<unsigned, std::pair<platform::AlertFunction, void*>> alerts;
    std::map<unsigned, int> pigpioModes;

    mutable std::mutex threadMutex;
    std::vector<pthread_t> threads;
    int threadFailCountdown = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> realScheduling{false};
    std::atomic<bool> refuseScheduling{false};
    std::vector<Schedule> schedules;
    std::vector<TimerSlackRequest> timerSlacks;

    useconds_t watchedSleep = 0;
    SleepHook sleepHook;
};

}  // namespace sim
