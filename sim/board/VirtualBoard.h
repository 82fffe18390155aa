// A platform backend that plays a Raspberry Pi carrying an Orvik board: chips behind their
// device nodes and bus addresses, the kernel's files, the GPIO block behind /dev/mem, pigpio,
// a virtual clock, faults on demand and a record of every access. Paths under /dev/, /sys/
// and /proc/ belong to the board; every other path falls through to the real kernel, so run
// counters, logs and temporary files stay real files.
//
// The board routes each call of the seam to the piece that plays it: the descriptor table,
// the SPI and I2C buses, the file tree, the /dev/mem windows, pigpio, the clock and the
// program's threads, all consulting one fault table. Chips see only a ChipContext.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/common/BoardMap.h"
#include "platform/Platform.h"
#include "sim/board/AccessRecord.h"
#include "sim/board/ChipContext.h"
#include "sim/board/DatagramNetwork.h"
#include "sim/board/DescriptorTable.h"
#include "sim/board/Fault.h"
#include "sim/board/FaultSite.h"
#include "sim/board/FaultTable.h"
#include "sim/board/FileNode.h"
#include "sim/board/FileTree.h"
#include "sim/board/GpioBlock.h"
#include "sim/board/I2cBus.h"
#include "sim/board/I2cDevice.h"
#include "sim/board/MemoryWindows.h"
#include "sim/board/PigpioModel.h"
#include "sim/board/SpiBus.h"
#include "sim/board/SpiDevice.h"
#include "sim/board/ThreadControl.h"
#include "sim/board/VirtualClock.h"
#include "sim/world/World.h"

namespace sim {

class VirtualBoard : public platform::Backend {
  public:
    static constexpr const char* kI2cBus = I2cBus::kDevice;
    static constexpr const char* kMem = BoardMap::kPhysicalMemory;
    static constexpr const char* kCpuinfo = BoardMap::kCpuInfo;
    static constexpr const char* kProductId = BoardMap::kProductId;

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
    // What a chip on this board may ask of it.
    ChipContext chipContext() { return ChipContext(theClock, theWorld); }
    // The pieces, for wiring that needs no more than one of them.
    FileTree& fileTree() { return theFiles; }
    PigpioModel& pigpio() { return thePigpio; }
    const VirtualClock& clock() const { return theClock; }
    DatagramNetwork& network() { return theNetwork; }

    // How the one SPI controller was shared so far (SpiController).
    SpiController::Contention spiContention() const { return theSpi.contention(); }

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

    // Faults per site (Fault.h says what each kind does). By name: a device path, a file
    // path, i2cName(address), kPigpio, or a path outside /dev/, /sys/ and /proc/, which names
    // real files: the fault applies to every real file whose path begins with it (a folder
    // given with its final '/'). There Absent makes opens fail; RefuseWrites makes writes
    // fail, and with ENOSPC plays a full file system: a write still fills the file's last,
    // partly used 4 KiB block and returns that short count, the next one fails. Other faults
    // leave real files alone.
    //
    // Every fault is set through setFault(const FaultSite&, ...): a check of what is set
    // belongs there. By name, false when the name is no site at all (nothing is set).
    static constexpr const char* kPigpio = "pigpio";
    void setFault(const FaultSite& site, Fault fault, int errnoValue = 0);
    bool setFault(const std::string& device, Fault fault, int errnoValue = 0);
    Fault fault(const std::string& device) const;
    // The fault takes effect once the device has opened `opens` more times (for a failure
    // in the middle of a driver's set-up).
    void setFaultAfterOpens(const std::string& device, int opens, Fault fault, int errnoValue = 0);
    static std::string i2cName(uint8_t address);
    // Whether a fault on the device can meet anything on this board as it is wired now: a
    // chip select or an I2C address with a chip, a file the board serves, /dev/mem, the whole
    // I2C bus, pigpio, or real files. A fault anywhere else would test nothing.
    bool hasDevice(const std::string& device) const;
    // The board's own devices as hasDevice() knows them (real files aside), in order.
    std::vector<std::string> deviceNames() const;

    // Virtual clock: gettimeofday reads it and usleep advances it without waiting.
    void useVirtualClock(uint64_t startMicros = 1'700'000'000'000'000ULL);
    bool usesVirtualClock() const { return theClock.isVirtual(); }
    uint64_t nowMicros() const { return theClock.nowMicros(); }
    void advanceClock(uint64_t micros) { theClock.advance(micros); }
    void setClockMicros(uint64_t micros) { theClock.set(micros); }

    // pigpio as the board plays it (PigpioModel).
    void setPigpioStarts(bool starts) { thePigpio.setStarts(starts); }
    bool pigpioInitialised() const { return thePigpio.initialised(); }
    unsigned pigpioSampleMicros() const { return thePigpio.sampleMicros(); }
    unsigned pigpioPeripheral() const { return thePigpio.peripheral(); }
    int pigpioMode(unsigned gpio) const { return thePigpio.mode(gpio); }
    bool hasAlert(unsigned gpio) const { return thePigpio.hasAlert(gpio); }
    bool deliverAlert(unsigned gpio, int level, uint32_t tick) {
        return thePigpio.deliverAlert(gpio, level, tick);
    }
    void setTickOffset(uint32_t offset) { thePigpio.setTickOffset(offset); }

    // Threads created through the seam (ThreadControl).
    void failThreadCreation(int nth) { theThreads.failCreation(nth); }
    void stopThreads() { theThreads.stopAll(); }
    size_t threadCount() const { return theThreads.count(); }
    void setRealScheduling(bool real) { theThreads.setRealScheduling(real); }
    void setRefuseScheduling(bool refuse) { theThreads.setRefuseScheduling(refuse); }
    // Timer slack asked for through the seam, by thread, in the order asked. With the real
    // clock each request also goes to the kernel, for the thread that made it.
    using TimerSlackRequest = ThreadControl::TimerSlackRequest;
    std::vector<TimerSlackRequest> timerSlackRequests() const {
        return theThreads.timerSlackRequests();
    }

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
    // Names inside a folder descriptor are resolved to the path the folder was opened by, so
    // that a fault set on a path reaches files the program opens relative to its folders.
    int openat(int folder, const char* name, int flags, mode_t mode) override;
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
    using Descriptor = DescriptorTable::Descriptor;

    int openReal(const char* path, int flags, mode_t mode);
    int openRealAt(int folder, const char* name, const std::string& path, int flags, mode_t mode);
    ssize_t writeReal(int fd, const void* buf, size_t count);
    ssize_t writeFile(const Descriptor& file, const void* buf, size_t count);

    World theWorld;
    AccessRecord theRecord;
    GpioBlock theGpio;
    VirtualClock theClock;
    FaultTable theFaults;
    FileTree theFiles;
    DescriptorTable theDescriptors;
    SpiBus theSpi{theFaults, theRecord, theClock};
    I2cBus theI2c{theFaults, theRecord};
    MemoryWindows theWindows{theGpio, theRecord};
    PigpioModel thePigpio{theClock, theFaults, theRecord};
    ThreadControl theThreads;
    DatagramNetwork theNetwork;

    std::atomic<int> piGen{3};
    std::atomic<int> nextPid{4000};
    std::atomic<bool> installed{false};

    useconds_t watchedSleep = 0;
    SleepHook sleepHook;
};

}  // namespace sim
