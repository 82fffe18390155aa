#include "sim/board/VirtualBoard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "platform/KernelInterfaces.h"

namespace sim {

namespace {

constexpr size_t kPage = 4096;
constexpr uint64_t kGpioBaseGeneration1 = 0x20200000;
constexpr uint64_t kGpioBaseGeneration2And3 = 0x3F200000;

thread_local bool programThread = false;

std::string cpuinfoFor(int generation) {
    const char* hardware = nullptr;
    const char* model = "ARMv7 Processor rev 4 (v7l)";
    switch (generation) {
        case 1:
            hardware = "BCM2708";
            model = "ARMv6-compatible processor rev 7 (v6l)";
            break;
        case 2:
            hardware = "BCM2709";
            model = "ARMv7 Processor rev 5 (v7l)";
            break;
        case 3:
            hardware = "BCM2835";
            break;
        default:
            break;
    }
    std::string text = "processor\t: 0\nmodel name\t: ";
    text += model;
    text += "\nBogoMIPS\t: 38.40\nFeatures\t: half thumb fastmult vfp edsp neon vfpv3 tls\n\n";
    if (hardware != nullptr) {
        text += "Hardware\t: ";
        text += hardware;
        text += "\n";
    }
    text += "Revision\t: a02082\nSerial\t\t: 00000000d1a2b3c4\n";
    return text;
}

// A read-only stream over a copy of a file's content.
struct MemoryStream {
    std::string text;
    size_t position = 0;
};

ssize_t streamRead(void* cookie, char* buf, size_t size) {
    auto* stream = static_cast<MemoryStream*>(cookie);
    size_t n = std::min(size, stream->text.size() - stream->position);
    std::memcpy(buf, stream->text.data() + stream->position, n);
    stream->position += n;
    return static_cast<ssize_t>(n);
}

int streamClose(void* cookie) {
    delete static_cast<MemoryStream*>(cookie);
    return 0;
}

struct ThreadStart {
    platform::ThreadBody body;
    void* arg;
};

void* startProgramThread(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    programThread = true;
    return start->body(start->arg);
}

int errnoOr(int value, int fallback) {
    return value != 0 ? value : fallback;
}

}  // namespace

VirtualBoard::VirtualBoard() : startRealMicros(realMicros()) {
    setPiGeneration(3);
    addProcess({"systemd"});
}

VirtualBoard::~VirtualBoard() {
    stopThreads();
    uninstall();
    std::lock_guard<std::mutex> lock(windowMutex);
    for (auto& [page, window] : windows) {
        ::munmap(reinterpret_cast<void*>(page), kPage);
    }
}

void VirtualBoard::install() {
    if (!installed.exchange(true)) {
        platform::install(this);
    }
}

void VirtualBoard::uninstall() {
    if (installed.exchange(false)) {
        platform::install(nullptr);
    }
}

// ---- wiring -------------------------------------------------------------------------------

void VirtualBoard::attachSpi(const std::string& path, std::shared_ptr<SpiDevice> device) {
    std::lock_guard<std::mutex> lock(wiringMutex);
    spiDevices[path] = std::move(device);
}

void VirtualBoard::attachI2c(uint8_t address, std::shared_ptr<I2cDevice> device) {
    std::lock_guard<std::mutex> lock(wiringMutex);
    i2cDevices[address] = std::move(device);
}

void VirtualBoard::detachI2c(uint8_t address) {
    std::lock_guard<std::mutex> lock(wiringMutex);
    i2cDevices.erase(address);
}

void VirtualBoard::addFile(const std::string& path, std::shared_ptr<FileNode> node) {
    std::lock_guard<std::mutex> lock(wiringMutex);
    files[path] = std::move(node);
}

std::shared_ptr<TextFile> VirtualBoard::addTextFile(const std::string& path, std::string text,
                                                    bool writable) {
    auto node = std::make_shared<TextFile>(std::move(text), writable);
    addFile(path, node);
    return node;
}

void VirtualBoard::removeFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(wiringMutex);
    files.erase(path);
}

std::shared_ptr<FileNode> VirtualBoard::file(const std::string& path) const {
    std::lock_guard<std::mutex> lock(wiringMutex);
    auto it = files.find(path);
    return it == files.end() ? nullptr : it->second;
}

bool VirtualBoard::hasFile(const std::string& path) const {
    return file(path) != nullptr;
}

void VirtualBoard::setPiGeneration(int generation) {
    piGen.store(generation);
    addTextFile(kCpuinfo, cpuinfoFor(generation));
}

uint64_t VirtualBoard::gpioBase() const {
    return piGen.load() == 2 || piGen.load() == 3 ? kGpioBaseGeneration2And3 : kGpioBaseGeneration1;
}

void VirtualBoard::setProductIdText(const std::string& text) {
    // The device tree ends its strings with a NUL byte.
    addTextFile(kProductId, text + std::string(1, '\0'));
}

void VirtualBoard::removeProductId() {
    removeFile(kProductId);
}

int VirtualBoard::addProcess(const std::vector<std::string>& threadNames) {
    int pid = 0;
    {
        std::lock_guard<std::mutex> lock(wiringMutex);
        pid = nextPid;
        nextPid += 100;
    }
    int tid = pid;
    for (const std::string& name : threadNames) {
        addTextFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm",
                    name + "\n");
        ++tid;
    }
    return pid;
}

// ---- faults -------------------------------------------------------------------------------

void VirtualBoard::setFault(const std::string& device, Fault fault, int errnoValue) {
    std::lock_guard<std::mutex> lock(wiringMutex);
    if (!device.empty() && device.front() == '/' && !claims(device)) {
        realPathFaults.store(true);
    }
    if (fault == Fault::None) {
        faults.erase(device);
    } else {
        faults[device] = FaultEntry{fault, errnoValue};
    }
}

Fault VirtualBoard::fault(const std::string& device) const {
    return faultOf(device).fault;
}

void VirtualBoard::setFaultAfterOpens(const std::string& device, int opens, Fault fault,
                                      int errnoValue) {
    std::lock_guard<std::mutex> lock(wiringMutex);
    delayedFaults[device] = DelayedFault{opens, FaultEntry{fault, errnoValue}};
}

void VirtualBoard::countOpen(const std::string& device) {
    std::lock_guard<std::mutex> lock(wiringMutex);
    auto it = delayedFaults.find(device);
    if (it == delayedFaults.end()) {
        return;
    }
    if (it->second.opensLeft > 0) {
        --it->second.opensLeft;
        return;
    }
    faults[device] = it->second.entry;
    delayedFaults.erase(it);
}

VirtualBoard::FaultEntry VirtualBoard::faultOf(const std::string& device) const {
    std::lock_guard<std::mutex> lock(wiringMutex);
    auto it = faults.find(device);
    return it == faults.end() ? FaultEntry{} : it->second;
}

VirtualBoard::FaultEntry VirtualBoard::realPathFault(const std::string& path) const {
    std::lock_guard<std::mutex> lock(wiringMutex);
    // The longest key that the path begins with decides.
    const FaultEntry* found = nullptr;
    size_t foundLength = 0;
    for (const auto& [key, entry] : faults) {
        if (!key.empty() && key.front() == '/' && key.size() > foundLength &&
            path.compare(0, key.size(), key) == 0) {
            found = &entry;
            foundLength = key.size();
        }
    }
    return found != nullptr ? *found : FaultEntry{};
}

std::string VirtualBoard::i2cName(uint8_t address) {
    char name[32];
    std::snprintf(name, sizeof name, "i2c-1@0x%02x", address);
    return name;
}

std::shared_ptr<I2cDevice> VirtualBoard::i2cAt(int address) const {
    std::lock_guard<std::mutex> lock(wiringMutex);
    auto it = i2cDevices.find(address);
    return it == i2cDevices.end() ? nullptr : it->second;
}

void VirtualBoard::garble(uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(noiseMutex);
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(noise());
    }
}

void VirtualBoard::violation(const std::string& what) {
    Access access(Access::Kind::Violation);
    access.device = what;
    theRecord.add(std::move(access));
}

// ---- files and devices --------------------------------------------------------------------

bool VirtualBoard::claims(const std::string& path) {
    // The kernel's table of file locks: the locks a program takes on real folders are real.
    if (path == "/proc/locks") {
        return false;
    }
    return path.rfind("/dev/", 0) == 0 || path.rfind("/sys/", 0) == 0 ||
           path.rfind("/proc/", 0) == 0 || path == "/dev" || path == "/sys" || path == "/proc";
}

bool VirtualBoard::lookupOpen(int fd, OpenFile& out) const {
    std::lock_guard<std::mutex> lock(fdMutex);
    auto it = openFiles.find(fd);
    if (it == openFiles.end()) {
        return false;
    }
    out = it->second;
    return true;
}

int VirtualBoard::open(const char* path, int flags, mode_t mode) {
    std::string name(path);
    if (!claims(name)) {
        if (!realPathFaults.load()) {
            return platform::libc().open(path, flags, mode);
        }
        FaultEntry fault = realPathFault(name);
        if (fault.fault == Fault::Absent) {
            errno = errnoOr(fault.errnoValue, ENOENT);
            return -1;
        }
        int fd = platform::libc().open(path, flags, mode);
        if (fd >= 0) {
            std::lock_guard<std::mutex> lock(fdMutex);
            realFiles[fd] = name;
        }
        return fd;
    }
    OpenFile entry;
    entry.path = name;
    entry.flags = flags;
    countOpen(name);
    FaultEntry fault = faultOf(name);
    int error = 0;
    if (fault.fault == Fault::Absent) {
        error = errnoOr(fault.errnoValue, ENOENT);
    } else if (name == kI2cBus) {
        entry.kind = NodeKind::I2c;
    } else if (name == "/dev/mem") {
        entry.kind = NodeKind::Mem;
    } else {
        std::lock_guard<std::mutex> lock(wiringMutex);
        auto spi = spiDevices.find(name);
        auto node = files.find(name);
        if (spi != spiDevices.end()) {
            entry.kind = NodeKind::Spi;
            entry.spi = spi->second;
        } else if (node != files.end()) {
            entry.kind = NodeKind::File;
            entry.node = node->second;
        } else {
            error = ENOENT;
        }
    }
    if (error == 0 && entry.node != nullptr) {
        error = entry.node->openError();
    }
    Access access(Access::Kind::Open);
    access.device = name;
    access.value = static_cast<uint64_t>(flags);
    if (error != 0) {
        access.result = -error;
        theRecord.add(std::move(access));
        errno = error;
        return -1;
    }
    // A real descriptor number, so virtual and real descriptors never collide.
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(fdMutex);
        openFiles[fd] = entry;
    }
    access.result = fd;
    theRecord.add(std::move(access));
    return fd;
}

int VirtualBoard::close(int fd) {
    if (theNetwork.owns(fd)) {
        return theNetwork.close(fd);
    }
    std::string path;
    {
        std::lock_guard<std::mutex> lock(fdMutex);
        auto it = openFiles.find(fd);
        if (it == openFiles.end()) {
            realFiles.erase(fd);
            return platform::libc().close(fd);
        }
        path = it->second.path;
        openFiles.erase(it);
    }
    Access access(Access::Kind::Close);
    access.device = path;
    theRecord.add(std::move(access));
    return ::close(fd);
}

ssize_t VirtualBoard::read(int fd, void* buf, size_t count) {
    OpenFile entry;
    if (!lookupOpen(fd, entry)) {
        return platform::libc().read(fd, buf, count);
    }
    auto* bytes = static_cast<uint8_t*>(buf);
    if (entry.kind == NodeKind::I2c) {
        std::string name = i2cName(static_cast<uint8_t>(entry.i2cAddress));
        FaultEntry fault = faultOf(name);
        FaultEntry bus = faultOf(kI2cBus);
        auto chip = i2cAt(entry.i2cAddress);
        Access access(Access::Kind::I2cRead);
        access.address = static_cast<uint8_t>(entry.i2cAddress);
        if (fault.fault == Fault::ReadError || bus.fault == Fault::ReadError) {
            access.result = 0;
            theRecord.add(std::move(access));
            errno = errnoOr(fault.errnoValue, EIO);
            return -1;
        }
        bool acknowledged = chip != nullptr && fault.fault != Fault::Silent &&
                            fault.fault != Fault::Absent && bus.fault != Fault::Silent &&
                            chip->read(bytes, count);
        if (acknowledged && fault.fault == Fault::Corrupt) {
            garble(bytes, count);
        }
        access.result = acknowledged ? 1 : 0;
        if (acknowledged) {
            access.rx.assign(bytes, bytes + count);
        }
        theRecord.add(std::move(access));
        if (!acknowledged) {
            errno = EREMOTEIO;
            return -1;
        }
        return static_cast<ssize_t>(count);
    }
    if (entry.kind == NodeKind::File) {
        ssize_t n = pread(fd, buf, count, entry.position);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(fdMutex);
            auto it = openFiles.find(fd);
            if (it != openFiles.end()) {
                it->second.position += n;
            }
        }
        return n;
    }
    violation("read() on " + entry.path);
    errno = EINVAL;
    return -1;
}

ssize_t VirtualBoard::pread(int fd, void* buf, size_t count, off_t offset) {
    OpenFile entry;
    if (!lookupOpen(fd, entry)) {
        return platform::libc().pread(fd, buf, count, offset);
    }
    if (entry.kind != NodeKind::File) {
        errno = ESPIPE;
        return -1;
    }
    if ((entry.flags & O_ACCMODE) == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    FaultEntry fault = faultOf(entry.path);
    Access access(Access::Kind::FileRead);
    access.device = entry.path;
    access.value = static_cast<uint64_t>(offset);
    ssize_t n = 0;
    if (fault.fault == Fault::ReadError) {
        n = -errnoOr(fault.errnoValue, EIO);
    } else if (fault.fault != Fault::Silent) {
        n = entry.node->read(static_cast<char*>(buf), count, offset);
    }
    if (n > 0 && fault.fault == Fault::Corrupt) {
        garble(static_cast<uint8_t*>(buf), static_cast<size_t>(n));
    }
    access.result = n;
    if (n > 0) {
        auto* bytes = static_cast<uint8_t*>(buf);
        access.rx.assign(bytes, bytes + n);
    }
    theRecord.add(std::move(access));
    if (n < 0) {
        errno = static_cast<int>(-n);
        return -1;
    }
    return n;
}

ssize_t VirtualBoard::write(int fd, const void* buf, size_t count) {
    OpenFile entry;
    if (!lookupOpen(fd, entry)) {
        return writeReal(fd, buf, count);
    }
    const auto* bytes = static_cast<const uint8_t*>(buf);
    if (entry.kind == NodeKind::I2c) {
        std::string name = i2cName(static_cast<uint8_t>(entry.i2cAddress));
        FaultEntry fault = faultOf(name);
        FaultEntry bus = faultOf(kI2cBus);
        auto chip = i2cAt(entry.i2cAddress);
        Access access(Access::Kind::I2cWrite);
        access.address = static_cast<uint8_t>(entry.i2cAddress);
        access.tx.assign(bytes, bytes + count);
        if (fault.fault == Fault::RefuseWrites || bus.fault == Fault::RefuseWrites) {
            access.result = 0;
            theRecord.add(std::move(access));
            errno = errnoOr(fault.errnoValue, EIO);
            return -1;
        }
        bool acknowledged = chip != nullptr && fault.fault != Fault::Silent &&
                            fault.fault != Fault::Absent && bus.fault != Fault::Silent &&
                            chip->write(bytes, count);
        access.result = acknowledged ? 1 : 0;
        theRecord.add(std::move(access));
        if (!acknowledged) {
            errno = EREMOTEIO;
            return -1;
        }
        return static_cast<ssize_t>(count);
    }
    if (entry.kind == NodeKind::File) {
        if ((entry.flags & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
        FaultEntry fault = faultOf(entry.path);
        ssize_t n = fault.fault == Fault::RefuseWrites
                        ? -errnoOr(fault.errnoValue, EIO)
                        : entry.node->write(static_cast<const char*>(buf), count);
        Access access(Access::Kind::FileWrite);
        access.device = entry.path;
        access.tx.assign(bytes, bytes + count);
        access.result = n;
        theRecord.add(std::move(access));
        if (n < 0) {
            errno = static_cast<int>(-n);
            return -1;
        }
        return n;
    }
    violation("write() on " + entry.path);
    errno = EINVAL;
    return -1;
}

off_t VirtualBoard::lseek(int fd, off_t offset, int whence) {
    OpenFile entry;
    if (!lookupOpen(fd, entry)) {
        return platform::libc().lseek(fd, offset, whence);
    }
    errno = ESPIPE;
    return -1;
}

int VirtualBoard::ftruncate(int fd, off_t length) {
    OpenFile entry;
    if (!lookupOpen(fd, entry)) {
        return platform::libc().ftruncate(fd, length);
    }
    errno = EINVAL;
    return -1;
}

ssize_t VirtualBoard::writeReal(int fd, const void* buf, size_t count) {
    if (!realPathFaults.load()) {
        return platform::libc().write(fd, buf, count);
    }
    std::string path;
    {
        std::lock_guard<std::mutex> lock(fdMutex);
        auto it = realFiles.find(fd);
        if (it == realFiles.end()) {
            return platform::libc().write(fd, buf, count);
        }
        path = it->second;
    }
    FaultEntry fault = realPathFault(path);
    if (fault.fault != Fault::RefuseWrites) {
        return platform::libc().write(fd, buf, count);
    }
    const int error = errnoOr(fault.errnoValue, EIO);
    struct stat file {};
    constexpr off_t kBlock = 4096;
    if (error == ENOSPC && count > 0 && ::fstat(fd, &file) == 0 && file.st_size % kBlock != 0) {
        size_t room = static_cast<size_t>(kBlock - file.st_size % kBlock);
        return platform::libc().write(fd, buf, std::min(count, room));
    }
    errno = error;
    return -1;
}

int VirtualBoard::ioctl(int fd, unsigned long request, void* arg) {
    OpenFile entry;
    if (!lookupOpen(fd, entry)) {
        return platform::libc().ioctl(fd, request, arg);
    }
    if (entry.kind == NodeKind::I2c && request == platform::kI2cSlave) {
        auto address = reinterpret_cast<uintptr_t>(arg);
        if (address > 0x7F) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> lock(fdMutex);
        openFiles[fd].i2cAddress = static_cast<int>(address);
        return 0;
    }
    if (entry.kind == NodeKind::Spi && request == platform::kSpiIocMessage1) {
        const auto* record = static_cast<const platform::SpiTransfer*>(arg);
        size_t length = record->len;
        const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->tx_buf));
        auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(record->rx_buf));
        FaultEntry fault = faultOf(entry.path);
        Access access(Access::Kind::SpiTransfer);
        access.device = entry.path;
        access.value = record->speed_hz;
        access.bits = record->bits_per_word;
        if (tx != nullptr) {
            access.tx.assign(tx, tx + length);
        }
        if (fault.fault == Fault::ReadError) {
            access.result = -1;
            theRecord.add(std::move(access));
            errno = errnoOr(fault.errnoValue, EIO);
            return -1;
        }
        std::vector<uint8_t> in(length, 0);
        std::vector<uint8_t> out(length, 0);
        if (tx != nullptr) {
            std::memcpy(out.data(), tx, length);
        }
        if (fault.fault != Fault::Silent) {
            entry.spi->transfer(out.data(), in.data(), length, record->speed_hz);
        }
        if (fault.fault == Fault::Corrupt) {
            garble(in.data(), length);
        }
        if (rx != nullptr) {
            std::memcpy(rx, in.data(), length);
        }
        access.rx = in;
        access.result = static_cast<long>(length);
        theRecord.add(std::move(access));
        return static_cast<int>(length);
    }
    violation("ioctl " + std::to_string(request) + " on " + entry.path);
    errno = ENOTTY;
    return -1;
}

void* VirtualBoard::mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    OpenFile entry;
    if (!lookupOpen(fd, entry)) {
        return platform::libc().mmap(addr, length, prot, flags, fd, offset);
    }
    Access access(Access::Kind::Mmap);
    access.device = entry.path;
    access.value = static_cast<uint64_t>(offset);
    theRecord.add(std::move(access));
    if (entry.kind != NodeKind::Mem || length != kPage) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // A page of our own gives every window a distinct address; its content is never used,
    // since registers are reached through load32 and store32.
    void* page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return MAP_FAILED;
    }
    Window window{&theGpio};
    if (static_cast<uint64_t>(offset) != gpioBase()) {
        violation("mmap of /dev/mem at an offset that is not this Pi's GPIO block");
        window.block = nullptr;
    }
    std::lock_guard<std::mutex> lock(windowMutex);
    windows[reinterpret_cast<uintptr_t>(page)] = window;
    return page;
}

int VirtualBoard::munmap(void* addr, size_t length) {
    {
        std::lock_guard<std::mutex> lock(windowMutex);
        auto it = windows.find(reinterpret_cast<uintptr_t>(addr));
        if (it == windows.end()) {
            return platform::libc().munmap(addr, length);
        }
        windows.erase(it);
    }
    return ::munmap(addr, kPage);
}

FILE* VirtualBoard::fopen(const char* path, const char* mode) {
    std::string name(path);
    if (!claims(name)) {
        return platform::libc().fopen(path, mode);
    }
    if (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr ||
        std::strchr(mode, '+') != nullptr) {
        violation(std::string("fopen for writing: ") + path);
        errno = EACCES;
        return nullptr;
    }
    FaultEntry fault = faultOf(name);
    if (fault.fault == Fault::Absent) {
        errno = errnoOr(fault.errnoValue, ENOENT);
        return nullptr;
    }
    auto node = file(name);
    if (node == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    if (int refused = node->openError(); refused != 0) {
        errno = refused;
        return nullptr;
    }
    auto* stream = new MemoryStream;
    if (fault.fault != Fault::Silent) {
        char chunk[4096];
        off_t offset = 0;
        for (;;) {
            ssize_t n = node->read(chunk, sizeof chunk, offset);
            if (n <= 0) {
                break;
            }
            stream->text.append(chunk, static_cast<size_t>(n));
            offset += n;
        }
    }
    if (fault.fault == Fault::Corrupt && !stream->text.empty()) {
        garble(reinterpret_cast<uint8_t*>(stream->text.data()), stream->text.size());
    }
    cookie_io_functions_t functions{};
    functions.read = streamRead;
    functions.close = streamClose;
    FILE* result = ::fopencookie(stream, "r", functions);
    if (result == nullptr) {
        delete stream;
    }
    return result;
}

std::vector<std::string> VirtualBoard::list_directory(const char* path) {
    std::string dir(path);
    if (!claims(dir)) {
        return platform::libc().list_directory(path);
    }
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    std::set<std::string> names;
    std::lock_guard<std::mutex> lock(wiringMutex);
    for (const auto& [name, node] : files) {
        if (name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0) {
            std::string rest = name.substr(dir.size());
            names.insert(rest.substr(0, rest.find('/')));
        }
    }
    return {names.begin(), names.end()};
}

// ---- registers ----------------------------------------------------------------------------

uint32_t VirtualBoard::load32(const volatile uint32_t* address) {
    auto raw = reinterpret_cast<uintptr_t>(address);
    uintptr_t page = raw & ~static_cast<uintptr_t>(kPage - 1);
    GpioBlock* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(windowMutex);
        auto it = windows.find(page);
        if (it == windows.end()) {
            return platform::libc().load32(address);
        }
        block = it->second.block;
    }
    return block != nullptr ? block->load(static_cast<unsigned>((raw - page) / 4)) : 0;
}

void VirtualBoard::store32(volatile uint32_t* address, uint32_t value) {
    auto raw = reinterpret_cast<uintptr_t>(address);
    uintptr_t page = raw & ~static_cast<uintptr_t>(kPage - 1);
    GpioBlock* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(windowMutex);
        auto it = windows.find(page);
        if (it == windows.end()) {
            platform::libc().store32(address, value);
            return;
        }
        block = it->second.block;
    }
    unsigned word = static_cast<unsigned>((raw - page) / 4);
    Access access(Access::Kind::RegisterStore);
    access.value = word;
    access.data = value;
    theRecord.add(std::move(access));
    if (block != nullptr) {
        block->store(word, value);
    }
}

// ---- clock --------------------------------------------------------------------------------

uint64_t VirtualBoard::realMicros() const {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

void VirtualBoard::useVirtualClock(uint64_t startMicros) {
    clockMicros.store(startMicros);
    virtualClock.store(true);
}

uint64_t VirtualBoard::nowMicros() const {
    return virtualClock.load() ? clockMicros.load() : realMicros();
}

void VirtualBoard::advanceClock(uint64_t micros) {
    clockMicros.fetch_add(micros);
}
void VirtualBoard::setClockMicros(uint64_t micros) {
    clockMicros.store(micros);
}

int VirtualBoard::gettimeofday(struct timeval* tv) {
    if (!virtualClock.load()) {
        return platform::libc().gettimeofday(tv);
    }
    uint64_t now = clockMicros.load();
    tv->tv_sec = static_cast<time_t>(now / 1000000u);
    tv->tv_usec = static_cast<suseconds_t>(now % 1000000u);
    return 0;
}

void VirtualBoard::exitIfStopping() {
    if (programThread && stopping.load()) {
        ::pthread_exit(nullptr);
    }
}

void VirtualBoard::watchSleeps(useconds_t microseconds, SleepHook hook) {
    watchedSleep = microseconds;
    sleepHook = std::move(hook);
}

namespace {
uint64_t monotonicMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}
}  // namespace

int VirtualBoard::usleep(useconds_t microseconds) {
    exitIfStopping();
    const bool watched = sleepHook && microseconds == watchedSleep;
    const uint64_t began = watched ? monotonicMicros() : 0;
    Access access(Access::Kind::Sleep);
    access.value = microseconds;
    theRecord.add(std::move(access));
    int result = 0;
    if (virtualClock.load()) {
        clockMicros.fetch_add(microseconds);
        std::this_thread::yield();
    } else {
        result = platform::libc().usleep(microseconds);
    }
    if (watched) {
        sleepHook(began, monotonicMicros());
    }
    exitIfStopping();
    return result;
}

// ---- pigpio -------------------------------------------------------------------------------

int VirtualBoard::gpioCfgClock(unsigned micros, unsigned peripheral, unsigned) {
    if (pigpioUp.load()) {
        violation("gpioCfgClock after gpioInitialise");
    }
    sampleMicros.store(micros);
    samplePeripheral.store(peripheral);
    return 0;
}

int VirtualBoard::gpioInitialise() {
    if (!pigpioStarts.load() || faultOf(kPigpio).fault == Fault::Absent) {
        return -1;
    }
    pigpioUp.store(true);
    return 79;  // the library's version number
}

int VirtualBoard::gpioSetMode(unsigned gpio, unsigned mode) {
    if (!pigpioUp.load()) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(alertMutex);
    pigpioModes[gpio] = static_cast<int>(mode);
    return 0;
}

int VirtualBoard::pigpioMode(unsigned gpio) const {
    std::lock_guard<std::mutex> lock(alertMutex);
    auto it = pigpioModes.find(gpio);
    return it == pigpioModes.end() ? -1 : it->second;
}

int VirtualBoard::gpioSetAlertFuncEx(unsigned gpio, platform::AlertFunction function,
                                     void* userdata) {
    if (!pigpioUp.load()) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(alertMutex);
    if (function == nullptr) {
        alerts.erase(gpio);
    } else {
        alerts[gpio] = {function, userdata};
    }
    return 0;
}

bool VirtualBoard::hasAlert(unsigned gpio) const {
    std::lock_guard<std::mutex> lock(alertMutex);
    return alerts.count(gpio) != 0;
}

bool VirtualBoard::deliverAlert(unsigned gpio, int level, uint32_t tick) {
    const Fault line = faultOf(kPigpio).fault;
    if (line == Fault::Silent || line == Fault::ReadError) {
        // A quiet line: the source goes on, the registered function hears nothing.
        return hasAlert(gpio);
    }
    if (line == Fault::Corrupt) {
        garble(reinterpret_cast<uint8_t*>(&tick), sizeof tick);
    }
    std::lock_guard<std::mutex> lock(alertMutex);
    auto it = alerts.find(gpio);
    if (it == alerts.end()) {
        return false;
    }
    it->second.first(static_cast<int>(gpio), level, tick, it->second.second);
    return true;
}

uint32_t VirtualBoard::gpioTick() {
    uint64_t micros = virtualClock.load() ? clockMicros.load() : realMicros() - startRealMicros;
    return static_cast<uint32_t>(micros) + tickOffset.load();
}

// ---- threads ------------------------------------------------------------------------------

void VirtualBoard::failThreadCreation(int nth) {
    std::lock_guard<std::mutex> lock(threadMutex);
    threadFailCountdown = nth;
}

int VirtualBoard::thread_create(pthread_t* thread, const pthread_attr_t* attr,
                                platform::ThreadBody body, void* arg) {
    std::lock_guard<std::mutex> lock(threadMutex);
    if (threadFailCountdown > 0 && --threadFailCountdown == 0) {
        return EAGAIN;
    }
    auto* start = new ThreadStart{body, arg};
    int result = ::pthread_create(thread, attr, startProgramThread, start);
    if (result != 0) {
        delete start;
        return result;
    }
    threads.push_back(*thread);
    return 0;
}

void VirtualBoard::stopThreads() {
    std::vector<pthread_t> running;
    {
        std::lock_guard<std::mutex> lock(threadMutex);
        running.swap(threads);
    }
    if (running.empty()) {
        return;
    }
    stopping.store(true);
    for (pthread_t thread : running) {
        ::pthread_join(thread, nullptr);
    }
    stopping.store(false);
}

size_t VirtualBoard::threadCount() const {
    std::lock_guard<std::mutex> lock(threadMutex);
    return threads.size();
}

int VirtualBoard::thread_setschedparam(pthread_t thread, int policy, const sched_param* param) {
    if (refuseScheduling.load()) {
        return EPERM;
    }
    if (realScheduling.load()) {
        return platform::libc().thread_setschedparam(thread, policy, param);
    }
    std::lock_guard<std::mutex> lock(threadMutex);
    for (Schedule& s : schedules) {
        if (::pthread_equal(s.thread, thread)) {
            s.policy = policy;
            s.priority = param->sched_priority;
            return 0;
        }
    }
    schedules.push_back({thread, policy, param->sched_priority});
    return 0;
}

int VirtualBoard::thread_getschedparam(pthread_t thread, int* policy, sched_param* param) {
    if (realScheduling.load()) {
        return platform::libc().thread_getschedparam(thread, policy, param);
    }
    {
        std::lock_guard<std::mutex> lock(threadMutex);
        for (const Schedule& s : schedules) {
            if (::pthread_equal(s.thread, thread)) {
                *policy = s.policy;
                param->sched_priority = s.priority;
                return 0;
            }
        }
    }
    return platform::libc().thread_getschedparam(thread, policy, param);
}

int VirtualBoard::set_timer_slack(unsigned long nanoseconds) {
    {
        std::lock_guard<std::mutex> lock(threadMutex);
        timerSlacks.push_back({::pthread_self(), nanoseconds});
    }
    // Under the virtual clock no sleep waits, so there is nothing for the kernel to tighten.
    if (!virtualClock.load()) {
        return platform::libc().set_timer_slack(nanoseconds);
    }
    return 0;
}

std::vector<VirtualBoard::TimerSlackRequest> VirtualBoard::timerSlackRequests() const {
    std::lock_guard<std::mutex> lock(threadMutex);
    return timerSlacks;
}

int VirtualBoard::socket(int domain, int type, int protocol) {
    return theNetwork.socket(domain, type, protocol);
}
int VirtualBoard::fcntl(int fd, int command, int argument) {
    return theNetwork.fcntl(fd, command, argument);
}
ssize_t VirtualBoard::sendto(int fd, const void* buf, size_t count, int flags, const sockaddr* to,
                             socklen_t toLength) {
    return theNetwork.sendto(fd, buf, count, flags, to, toLength);
}
ssize_t VirtualBoard::recvfrom(int fd, void* buf, size_t count, int flags, sockaddr* from,
                               socklen_t* fromLength) {
    return theNetwork.recvfrom(fd, buf, count, flags, from, fromLength);
}
int VirtualBoard::getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                              addrinfo** result) {
    return theNetwork.getaddrinfo(node, service, hints, result);
}
void VirtualBoard::freeaddrinfo(addrinfo* list) {
    theNetwork.freeaddrinfo(list);
}

}  // namespace sim
