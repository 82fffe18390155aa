// The board's routing: one function per seam call, each handing its call to the piece that
// plays it (the state and the rules live in those pieces). It stays one file, a little longer
// than most, so that every path a call can take is read in one place.
#include "sim/board/VirtualBoard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/KernelInterfaces.h"

namespace sim {

namespace {

constexpr uint64_t kGpioBaseGeneration1 = 0x20200000;
constexpr uint64_t kGpioBaseGeneration2And3 = 0x3F200000;

// Builds the text that setPiGeneration puts behind kCpuinfo. Generation 3 keeps the default model
// name. A number other than 1, 2 or 3 leaves hardware null, and the text then has no Hardware line
// at all.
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
    // Stays within the text's size, as streamRead adds only what it copied; the subtraction there
    // relies on that.
    size_t position = 0;
};

ssize_t streamRead(void* cookie, char* buf, size_t size) {
    auto* stream = static_cast<MemoryStream*>(cookie);
    // With 10 bytes of text, position 8 and size 4 this gives 2, and the next call gives 0, which
    // the stream takes as end of file.
    size_t n = std::min(size, stream->text.size() - stream->position);
    std::memcpy(buf, stream->text.data() + stream->position, n);
    stream->position += n;
    return static_cast<ssize_t>(n);
}

// Runs when the program closes the stream. Once fopencookie has succeeded, this is what frees the
// copy.
int streamClose(void* cookie) {
    delete static_cast<MemoryStream*>(cookie);
    return 0;
}

// A count, or -1 with errno from a negated one.
ssize_t withErrno(ssize_t n) {
    // An n of -EIO sets errno to EIO and returns -1; zero and positive counts pass through with
    // errno untouched.
    if (n < 0) {
        errno = static_cast<int>(-n);
        return -1;
    }
    return n;
}

}  // namespace

VirtualBoard::VirtualBoard() {
    // A new board thus starts as a generation 3 Pi with one process of one thread. Putting it
    // behind the platform calls is left to install.
    setPiGeneration(3);
    addProcess({"systemd"});
}

VirtualBoard::~VirtualBoard() {
    // The threads end first, while the board is still installed, since a program thread being
    // stopped leaves through this board's usleep.
    stopThreads();
    uninstall();
}

void VirtualBoard::install() {
    // The exchange makes a second install do nothing. In the same way uninstall clears the
    // platform only if this board had been installed, so the destructor may call it in either
    // state.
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
    theSpi.attach(path, std::move(device));
}

void VirtualBoard::attachI2c(uint8_t address, std::shared_ptr<I2cDevice> device) {
    theI2c.attach(address, std::move(device));
}

void VirtualBoard::detachI2c(uint8_t address) {
    theI2c.detach(address);
}

void VirtualBoard::addFile(const std::string& path, std::shared_ptr<FileNode> node) {
    theFiles.add(path, std::move(node));
}

std::shared_ptr<TextFile> VirtualBoard::addTextFile(const std::string& path, std::string text,
                                                    bool writable) {
    return theFiles.addText(path, std::move(text), writable);
}

void VirtualBoard::removeFile(const std::string& path) {
    theFiles.remove(path);
}

std::shared_ptr<FileNode> VirtualBoard::file(const std::string& path) const {
    return theFiles.find(path);
}

bool VirtualBoard::hasFile(const std::string& path) const {
    return file(path) != nullptr;
}

void VirtualBoard::setPiGeneration(int generation) {
    // The register base and the cpuinfo text both follow from the generation, so they change
    // together here. A program that works out the model from the text then maps the base that
    // gpioBase expects.
    piGen.store(generation);
    addTextFile(kCpuinfo, cpuinfoFor(generation));
}

uint64_t VirtualBoard::gpioBase() const {
    // Generations 2 and 3 share a base; any other number falls back to that of generation 1. mmap
    // passes the result on, and a window at another offset gets no GPIO block.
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
    // Thread ids count up from the process id, which the first thread shares, as on Linux. A
    // process numbered 500 with three names gets tasks 500, 501 and 502, and the next process gets
    // 600, so ids stay apart for up to 100 threads.
    const int pid = nextPid.fetch_add(100);
    int tid = pid;
    for (const std::string& name : threadNames) {
        addTextFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm",
                    name + "\n");
        ++tid;
    }
    return pid;
}

// ---- faults -------------------------------------------------------------------------------

void VirtualBoard::setFault(const FaultSite& site, Fault fault, int errnoValue) {
    theFaults.set(site, FaultState{fault, errnoValue});
}

bool VirtualBoard::setFault(const std::string& device, Fault fault, int errnoValue) {
    std::optional<FaultSite> site = FaultSite::parse(device);
    // A name that parses to no site changes nothing, and the caller learns it from the false
    // result.
    if (!site) {
        return false;
    }
    setFault(*site, fault, errnoValue);
    return true;
}

Fault VirtualBoard::fault(const std::string& device) const {
    std::optional<FaultSite> site = FaultSite::parse(device);
    // None stands both for a site without a fault and for a name that is no site.
    return site ? theFaults.of(*site).fault : Fault::None;
}

void VirtualBoard::setFaultAfterOpens(const std::string& device, int opens, Fault fault,
                                      int errnoValue) {
    if (std::optional<FaultSite> site = FaultSite::parse(device)) {
        theFaults.setAfterOpens(*site, opens, FaultState{fault, errnoValue});
    }
}

std::string VirtualBoard::i2cName(uint8_t address) {
    return FaultSite::i2cAddress(address).name();
}

bool VirtualBoard::hasDevice(const std::string& device) const {
    std::optional<FaultSite> site = FaultSite::parse(device);
    if (!site) {
        return false;
    }
    // pigpio and real paths count as present without any lookup, an I2C address needs a chip
    // attached, and a board path goes on to the checks below the switch.
    switch (site->kind()) {
        case FaultSite::Kind::RealPath:
        case FaultSite::Kind::Pigpio:
            return true;
        case FaultSite::Kind::I2cAddress:
            return theI2c.at(site->address()) != nullptr;
        case FaultSite::Kind::BoardPath:
            break;
    }
    const std::string& path = site->path();
    // The memory device and the I2C bus node belong to the board itself, so they exist with no
    // chip or file attached.
    return path == kMem || path == kI2cBus || theSpi.at(path) != nullptr ||
           theFiles.find(path) != nullptr;
}

std::vector<std::string> VirtualBoard::deviceNames() const {
    std::vector<std::string> names = theSpi.paths();
    names.push_back(kMem);
    names.push_back(kI2cBus);
    for (uint8_t address : theI2c.addresses()) {
        names.push_back(i2cName(address));
    }
    names.push_back(kPigpio);
    for (const std::string& path : theFiles.paths()) {
        names.push_back(path);
    }
    // The names come from separate tables one after the other, so only a sort of the whole list
    // puts them in one order.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- files and devices --------------------------------------------------------------------

int VirtualBoard::openReal(const char* path, int flags, mode_t mode) {
    return openRealAt(AT_FDCWD, path, path, flags, mode);
}

// `path` is what `name` inside `folder` stands for. Folders are remembered whether or not a
// fault touches real files yet, since the program opens its folders once, before a test may
// set a fault on a file inside them.
int VirtualBoard::openRealAt(int folder, const char* name, const std::string& path, int flags,
                             mode_t mode) {
    // Read once, so that the fault check and the bookkeeping below agree even if a fault is set in
    // between.
    const bool watched = theFaults.touchesRealFiles();
    if (watched) {
        const FaultState fault = theFaults.ofRealFile(path);
        if (fault.is(Fault::Absent)) {
            errno = fault.error(ENOENT);
            return -1;
        }
    }
    const int fd = platform::libc().openat(folder, name, flags, mode);
    // An ordinary file opened before any fault touches real files is not remembered, so writeReal
    // passes its writes straight on even after such a fault is set.
    if (fd >= 0 && (watched || (flags & O_DIRECTORY) != 0)) {
        theDescriptors.addRealFile(fd, path);
    }
    return fd;
}

int VirtualBoard::openat(int folder, const char* name, int flags, mode_t mode) {
    // The joined path serves only the fault lookup and the bookkeeping; the kernel still gets the
    // folder and the name as the program gave them.
    std::string path;
    if (!theDescriptors.realFile(folder, path)) {
        // A folder the board did not see opened: the kernel knows where it is.
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        char target[4096];
        // readlink adds no terminating NUL, so the length comes from n. When it fails, the path
        // stays empty and the fault lookup sees the bare name.
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        path.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    // Folder "/var/log" and name "a.txt" become "/var/log/a.txt"; a folder that already ends in a
    // slash gets no second one.
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
    return openRealAt(folder, name, path, flags, mode);
}

int VirtualBoard::open(const char* path, int flags, mode_t mode) {
    std::string name(path);
    // Paths the file tree does not claim are opened for real, and only the faults on real files
    // apply to them.
    if (!FileTree::claims(name)) {
        return openReal(path, flags, mode);
    }
    const FaultSite site = FaultSite::boardPath(name);
    // The open is counted before the fault is looked up, so whatever the count changes already
    // applies to this very open.
    theFaults.countOpen(site);
    const FaultState fault = theFaults.of(site);
    Descriptor entry;
    entry.path = name;
    entry.flags = flags;
    int error = 0;
    // The first match decides: an Absent fault hides even the fixed nodes, and an SPI chip wins
    // over a file of the same path. The assignments inside the conditions leave the chip or node
    // in the entry, so the descriptor shares its ownership and later calls need no lookup by path.
    if (fault.is(Fault::Absent)) {
        error = fault.error(ENOENT);
    } else if (name == kI2cBus) {
        entry.kind = DescriptorTable::Kind::I2c;
    } else if (name == kMem) {
        entry.kind = DescriptorTable::Kind::Mem;
    } else if ((entry.spi = theSpi.at(name)) != nullptr) {
        entry.kind = DescriptorTable::Kind::Spi;
    } else if ((entry.node = theFiles.find(name)) != nullptr) {
        entry.kind = DescriptorTable::Kind::File;
        error = entry.node->openError();
    } else {
        error = ENOENT;
    }
    Access access(Access::Kind::Open);
    access.device = name;
    access.value = static_cast<uint64_t>(flags);
    if (error != 0) {
        // Refused opens are recorded as well, with the negated error as their result, so a missing
        // file shows up as -ENOENT.
        access.result = -error;
        theRecord.add(std::move(access));
        errno = error;
        return -1;
    }
    // The entry is moved away here and must not be read afterwards; the record was filled from
    // name for that reason among others.
    int fd = theDescriptors.add(std::move(entry));
    if (fd < 0) {
        return -1;
    }
    access.result = fd;
    theRecord.add(std::move(access));
    return fd;
}

int VirtualBoard::close(int fd) {
    // The network is asked first, and a descriptor it owns does not reach the table below.
    if (theNetwork.owns(fd)) {
        return theNetwork.close(fd);
    }
    std::string path;
    if (!theDescriptors.remove(fd, path)) {
        // The remembered path goes before the real close. Once closed, the number may be given to
        // a file another thread opens, and a late removal would drop that file's path.
        theDescriptors.removeRealFile(fd);
        return platform::libc().close(fd);
    }
    Access access(Access::Kind::Close);
    access.device = path;
    theRecord.add(std::move(access));
    return 0;
}

ssize_t VirtualBoard::read(int fd, void* buf, size_t count) {
    // This is a local copy of the table's entry, so a new position or I2C address has to be
    // written back through the table to last beyond the call.
    Descriptor entry;
    if (!theDescriptors.find(fd, entry)) {
        return platform::libc().read(fd, buf, count);
    }
    if (entry.kind == DescriptorTable::Kind::I2c) {
        return theI2c.read(static_cast<uint8_t>(entry.i2cAddress), static_cast<uint8_t*>(buf),
                           count);
    }
    if (entry.kind == DescriptorTable::Kind::File) {
        // A sequential read is a positioned read at the entry's own position, so faults, access
        // mode and recording are handled in one place. The position moves only by what was read:
        // after a read that returned 100 bytes from the start, the next one begins at 100, and an
        // error leaves it where it was.
        ssize_t n = pread(fd, buf, count, entry.position);
        if (n > 0) {
            theDescriptors.advance(fd, n);
        }
        return n;
    }
    theRecord.addViolation("read() on " + entry.path);
    errno = EINVAL;
    return -1;
}

ssize_t VirtualBoard::pread(int fd, void* buf, size_t count, off_t offset) {
    Descriptor entry;
    if (!theDescriptors.find(fd, entry)) {
        return platform::libc().pread(fd, buf, count, offset);
    }
    // Device nodes have no position to read at, so they are refused the way a pipe would be.
    if (entry.kind != DescriptorTable::Kind::File) {
        errno = ESPIPE;
        return -1;
    }
    if ((entry.flags & O_ACCMODE) == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    const FaultState fault = theFaults.of(FaultSite::boardPath(entry.path));
    Access access(Access::Kind::FileRead);
    access.device = entry.path;
    access.value = static_cast<uint64_t>(offset);
    ssize_t n = 0;
    if (fault.is(Fault::ReadError)) {
        // Errors travel as negative counts until withErrno, so the record keeps the error number
        // in its result. Silent leaves n at 0, which the program sees as end of file.
        n = -fault.error(EIO);
    } else if (!fault.is(Fault::Silent)) {
        n = entry.node->read(static_cast<char*>(buf), count, offset);
    }
    auto* bytes = static_cast<uint8_t*>(buf);
    // Garbling happens in the caller's buffer before the bytes are recorded, so the record holds
    // what the program really got.
    if (n > 0 && fault.is(Fault::Corrupt)) {
        theFaults.garble(bytes, static_cast<size_t>(n));
    }
    access.result = n;
    if (n > 0) {
        access.rx.assign(bytes, bytes + n);
    }
    theRecord.add(std::move(access));
    return withErrno(n);
}

ssize_t VirtualBoard::write(int fd, const void* buf, size_t count) {
    Descriptor entry;
    if (!theDescriptors.find(fd, entry)) {
        return writeReal(fd, buf, count);
    }
    if (entry.kind == DescriptorTable::Kind::I2c) {
        return theI2c.write(static_cast<uint8_t>(entry.i2cAddress),
                            static_cast<const uint8_t*>(buf), count);
    }
    if (entry.kind == DescriptorTable::Kind::File) {
        return writeFile(entry, buf, count);
    }
    theRecord.addViolation("write() on " + entry.path);
    errno = EINVAL;
    return -1;
}

ssize_t VirtualBoard::writeFile(const Descriptor& file, const void* buf, size_t count) {
    if ((file.flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    const FaultState fault = theFaults.of(FaultSite::boardPath(file.path));
    // A refused write does not reach the node. The record below still gets the bytes the program
    // tried to write, with the negative result beside them.
    ssize_t n = fault.is(Fault::RefuseWrites)
                    ? -fault.error(EIO)
                    : file.node->write(static_cast<const char*>(buf), count);
    const auto* bytes = static_cast<const uint8_t*>(buf);
    Access access(Access::Kind::FileWrite);
    access.device = file.path;
    access.tx.assign(bytes, bytes + count);
    access.result = n;
    theRecord.add(std::move(access));
    return withErrno(n);
}

off_t VirtualBoard::lseek(int fd, off_t offset, int whence) {
    Descriptor entry;
    if (!theDescriptors.find(fd, entry)) {
        return platform::libc().lseek(fd, offset, whence);
    }
    // Board files refuse seeking as well as devices; their position moves through read, and pread
    // brings its own offset.
    errno = ESPIPE;
    return -1;
}

int VirtualBoard::ftruncate(int fd, off_t length) {
    Descriptor entry;
    if (!theDescriptors.find(fd, entry)) {
        return platform::libc().ftruncate(fd, length);
    }
    errno = EINVAL;
    return -1;
}

ssize_t VirtualBoard::writeReal(int fd, const void* buf, size_t count) {
    std::string path;
    // With no fault on real files, or for a descriptor whose path was not remembered, the write
    // goes straight to the kernel.
    if (!theFaults.touchesRealFiles() || !theDescriptors.realFile(fd, path)) {
        return platform::libc().write(fd, buf, count);
    }
    FaultState fault = theFaults.ofRealFile(path);
    if (!fault.is(Fault::RefuseWrites)) {
        return platform::libc().write(fd, buf, count);
    }
    const int error = fault.error(EIO);
    struct stat file {};
    constexpr off_t kBlock = 4096;
    // Plays a disk that fills up: the last block, already allocated, can still be filled, so the
    // write is cut short instead of refused. At a file size of 5000, 5000 % 4096 is 904 and the
    // room is 3192, so appending 10000 bytes writes 3192. The file then ends at 8192, the
    // remainder is 0, and the next write fails with ENOSPC.
    if (error == ENOSPC && count > 0 && ::fstat(fd, &file) == 0 && file.st_size % kBlock != 0) {
        size_t room = static_cast<size_t>(kBlock - file.st_size % kBlock);
        return platform::libc().write(fd, buf, std::min(count, room));
    }
    errno = error;
    return -1;
}

int VirtualBoard::ioctl(int fd, unsigned long request, void* arg) {
    Descriptor entry;
    if (!theDescriptors.find(fd, entry)) {
        return platform::libc().ioctl(fd, request, arg);
    }
    if (entry.kind == DescriptorTable::Kind::I2c && request == platform::kI2cSlave) {
        // This request carries the address itself in the pointer argument, not a pointer to it.
        // Addresses have seven bits, so 0x7F is the highest accepted. No chip is looked up at this
        // point, so selecting an address that has none succeeds.
        auto address = reinterpret_cast<uintptr_t>(arg);
        if (address > 0x7F) {
            errno = EINVAL;
            return -1;
        }
        // The choice is kept per descriptor, where later read and write calls pick it up, so two
        // opens of the bus can talk to different chips.
        theDescriptors.selectI2cAddress(fd, static_cast<int>(address));
        return 0;
    }
    if (entry.kind == DescriptorTable::Kind::Spi && request == platform::kSpiIocMessage1) {
        const auto* record = static_cast<const platform::SpiTransfer*>(arg);
        // The transfer structure holds its buffers as integers. A zero becomes a null pointer,
        // which SpiBus::transfer accepts on either side.
        const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->tx_buf));
        auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(record->rx_buf));
        return theSpi.transfer(entry.path, *entry.spi, tx, rx, record->len, record->speed_hz,
                               record->bits_per_word);
    }
    // Also reached by a known request on the wrong kind of descriptor, such as selecting an I2C
    // address on an SPI node.
    theRecord.addViolation("ioctl " + std::to_string(request) + " on " + entry.path);
    errno = ENOTTY;
    return -1;
}

void* VirtualBoard::mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    Descriptor entry;
    if (!theDescriptors.find(fd, entry)) {
        return platform::libc().mmap(addr, length, prot, flags, fd, offset);
    }
    // Recorded before the checks, so refused mappings appear as well. For board descriptors the
    // wished address, protection and flags are not looked at.
    Access access(Access::Kind::Mmap);
    access.device = entry.path;
    access.value = static_cast<uint64_t>(offset);
    theRecord.add(std::move(access));
    // MemoryWindows deals in single pages, so a length of 8192 is refused and not split or
    // rounded.
    if (entry.kind != DescriptorTable::Kind::Mem || length != MemoryWindows::kPage) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return theWindows.map(offset, gpioBase());
}

int VirtualBoard::munmap(void* addr, size_t length) {
    // A window is recognised by its start address alone; the length matters only for mappings
    // passed on to the kernel.
    return theWindows.unmap(addr) ? 0 : platform::libc().munmap(addr, length);
}

FILE* VirtualBoard::fopen(const char* path, const char* mode) {
    std::string name(path);
    if (!FileTree::claims(name)) {
        return platform::libc().fopen(path, mode);
    }
    // Only plain reading is played. A mode of "r+" is refused too, because of its plus sign.
    if (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr ||
        std::strchr(mode, '+') != nullptr) {
        theRecord.addViolation(std::string("fopen for writing: ") + path);
        errno = EACCES;
        return nullptr;
    }
    const FaultState fault = theFaults.of(FaultSite::boardPath(name));
    if (fault.is(Fault::Absent)) {
        errno = fault.error(ENOENT);
        return nullptr;
    }
    auto node = theFiles.find(name);
    if (node == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    if (int refused = node->openError(); refused != 0) {
        errno = refused;
        return nullptr;
    }
    auto* stream = new MemoryStream;
    // A silent file still opens: the program gets a valid stream whose first read meets the end of
    // file.
    if (!fault.is(Fault::Silent)) {
        stream->text = FileTree::content(*node);
    }
    if (fault.is(Fault::Corrupt) && !stream->text.empty()) {
        theFaults.garble(reinterpret_cast<uint8_t*>(stream->text.data()), stream->text.size());
    }
    cookie_io_functions_t functions{};
    functions.read = streamRead;
    functions.close = streamClose;
    FILE* result = ::fopencookie(stream, "r", functions);
    if (result == nullptr) {
        // Without a stream nothing will ever call streamClose, so the copy is freed here.
        delete stream;
    }
    return result;
}

std::vector<std::string> VirtualBoard::list_directory(const char* path) {
    if (!FileTree::claims(path)) {
        return platform::libc().list_directory(path);
    }
    return theFiles.list(path);
}

// ---- registers ----------------------------------------------------------------------------

uint32_t VirtualBoard::load32(const volatile uint32_t* address) {
    uint32_t value = 0;
    // Zero is an ordinary register value, so the lookup tells by its own result whether the
    // address was in a window; any other address is read for real.
    return theWindows.load(address, value) ? value : platform::libc().load32(address);
}

void VirtualBoard::store32(volatile uint32_t* address, uint32_t value) {
    if (!theWindows.store(address, value)) {
        platform::libc().store32(address, value);
    }
}

// ---- clock and sleeping -------------------------------------------------------------------

void VirtualBoard::useVirtualClock(uint64_t startMicros) {
    theClock.useVirtual(startMicros);
}

int VirtualBoard::gettimeofday(struct timeval* tv) {
    return theClock.gettimeofday(tv);
}

void VirtualBoard::watchSleeps(useconds_t microseconds, SleepHook hook) {
    watchedSleep = microseconds;
    sleepHook = std::move(hook);
}

int VirtualBoard::usleep(useconds_t microseconds) {
    // Checked on both sides of the sleep: here so that a thread being stopped neither records nor
    // starts another sleep, and again below so that one stopped while asleep ends before it
    // returns to the program.
    theThreads.exitIfStopping();
    // The match is on the exact duration, so a hook for 1000 ignores a sleep of 1001. It cannot
    // tell apart two places that sleep equally long.
    const bool watched = sleepHook && microseconds == watchedSleep;
    const uint64_t began = watched ? VirtualClock::monotonicMicros() : 0;
    Access access(Access::Kind::Sleep);
    access.value = microseconds;
    theRecord.add(std::move(access));
    const int result = theClock.sleep(microseconds);
    if (watched) {
        // The hook runs on the sleeping thread and before the second stop check, so the last
        // watched sleep of a thread being stopped is still reported.
        sleepHook(began, VirtualClock::monotonicMicros());
    }
    theThreads.exitIfStopping();
    return result;
}

// ---- pigpio and threads -------------------------------------------------------------------

int VirtualBoard::gpioCfgClock(unsigned micros, unsigned peripheral, unsigned source) {
    return thePigpio.gpioCfgClock(micros, peripheral, source);
}

int VirtualBoard::gpioInitialise() {
    return thePigpio.gpioInitialise();
}

int VirtualBoard::gpioSetMode(unsigned gpio, unsigned mode) {
    return thePigpio.gpioSetMode(gpio, mode);
}

int VirtualBoard::gpioSetAlertFuncEx(unsigned gpio, platform::AlertFunction function,
                                     void* userdata) {
    return thePigpio.gpioSetAlertFuncEx(gpio, function, userdata);
}

uint32_t VirtualBoard::gpioTick() {
    return thePigpio.gpioTick();
}

int VirtualBoard::thread_create(pthread_t* thread, const pthread_attr_t* attr,
                                platform::ThreadBody body, void* arg) {
    return theThreads.create(thread, attr, body, arg);
}

int VirtualBoard::thread_setschedparam(pthread_t thread, int policy, const sched_param* param) {
    return theThreads.setSchedParam(thread, policy, param);
}

int VirtualBoard::thread_getschedparam(pthread_t thread, int* policy, sched_param* param) {
    return theThreads.getSchedParam(thread, policy, param);
}

int VirtualBoard::set_timer_slack(unsigned long nanoseconds) {
    // Under the virtual clock no sleep waits, so there is nothing for the kernel to tighten.
    return theThreads.setTimerSlack(nanoseconds, !theClock.isVirtual());
}

int VirtualBoard::socket(int domain, int type, int protocol) {
    return theNetwork.socket(domain, type, protocol);
}
int VirtualBoard::fcntl(int fd, int command, int argument) {
    // Each fcntl goes to the network, whatever the descriptor, without a look in the descriptor
    // table.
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
