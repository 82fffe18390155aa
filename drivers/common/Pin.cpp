/*
 * Drives one GPIO line by reading and writing the processor's registers through a mapped page of
 * physical memory. init picks the register base from the board generation found in the cpuinfo
 * file, maps the page and keeps its address in gpio, which setMode, read, write and toggle all go
 * through. While gpio is null they touch no register. _deinit, which the destructor also calls,
 * sets gpio back to null and unmaps the page.
 */
#include "Pin.h"

#include <err.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drivers/common/BoardMap.h"
#include "platform/Platform.h"

namespace {

constexpr size_t kBlockSize = 4096;
constexpr off_t kGpioBaseGeneration1 = 0x20200000;
constexpr off_t kGpioBaseGeneration2And3 = 0x3F200000;

// Word indices of the BCM2835 GPIO block.
constexpr unsigned kGPFSEL0 = 0;
constexpr unsigned kGPSET0 = 7;
constexpr unsigned kGPCLR0 = 10;
constexpr unsigned kGPLEV0 = 13;

constexpr uint32_t kFunctionMask = 0b111;
constexpr uint32_t kFunctionOutput = 0b001;

// The first bank (GPIO 0 to 31) is all the drivers use; its set, clear and level words hold
// one bit per line.
constexpr uint8_t kHighestServedPin = 31;

// fgets stores at most 49 characters, so a longer line arrives in pieces, and "Hardware" and the
// chip name must fall in the same piece to count.
constexpr size_t kCpuinfoPiece = 50;

}  // namespace

namespace Orvik {

Pin::Pin(uint8_t pin) : pin(pin) {}

Pin::~Pin() {
    if (!_deinit()) {
        warnx("deinitialization failed");
    }
}

int Pin::getRaspberryPiVersion() const {
    FILE* cpuinfo = platform::fopen(BoardMap::kCpuInfo, "r");
    if (cpuinfo != nullptr) {
        char piece[kCpuinfoPiece];
        while (std::fgets(piece, sizeof piece, cpuinfo) != nullptr) {
            if (std::strstr(piece, "Hardware") == nullptr) {
                continue;
            }
            int generation = 0;
            if (std::strstr(piece, "BCM2835") != nullptr) {
                generation = 3;
            } else if (std::strstr(piece, "BCM2709") != nullptr) {
                generation = 2;
            } else if (std::strstr(piece, "BCM2708") != nullptr) {
                generation = 1;
            }
            if (generation != 0) {
                std::fclose(cpuinfo);
                return generation;
            }
        }
    }
    std::fputs("Could not detect RPi version, defaulting to 1\n", stderr);
    if (cpuinfo != nullptr) {
        std::fclose(cpuinfo);
    }
    return 1;
}

bool Pin::init() {
    // A shift of 1u by 32 or more is undefined, and read and write address only the first bank's
    // words.
    if (pin > kHighestServedPin) {
        warnx("GPIO %u is not served (only 0 to 31)", pin);
        return false;
    }
    int memFd = platform::open(BoardMap::kPhysicalMemory, O_RDWR | O_SYNC);
    if (memFd < 0) {
        warn("%s cannot be opened", BoardMap::kPhysicalMemory);
        return false;
    }
    off_t base = getRaspberryPiVersion() == 1 ? kGpioBaseGeneration1 : kGpioBaseGeneration2And3;
    void* window =
        platform::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, base);
    if (window == MAP_FAILED) {
        warn("cannot mmap memory");
        platform::close(memFd);
        return false;
    }
    // The mapping outlives the descriptor, so it can be closed here. gpio is set only after every
    // step has succeeded, so a failed close has to undo the mapping itself.
    if (platform::close(memFd) < 0) {
        warn("cannot close mem_fd");
        platform::munmap(window, kBlockSize);
        return false;
    }
    gpio = static_cast<volatile uint32_t*>(window);
    return true;
}

// The line operations need the window; before a successful init they leave everything alone.
void Pin::setMode(GpioMode newMode) {
    if (gpio == nullptr) {
        return;
    }
    // Ten lines share one select word, three bits each: pin 17 uses word 1, bits 21 to 23.
    volatile uint32_t* select = gpio + kGPFSEL0 + pin / 10;
    unsigned shift = 3u * (pin % 10u);
    platform::store32(select, platform::load32(select) & ~(kFunctionMask << shift));
    if (newMode != GpioModeInput) {
        // Through the input function first, as the function-select field demands.
        platform::store32(select, platform::load32(select) | (kFunctionOutput << shift));
    }
    mode = newMode;
}

uint8_t Pin::read() const {
    if (gpio == nullptr) {
        return 0;
    }
    return (platform::load32(gpio + kGPLEV0) >> pin) & 1u ? 1 : 0;
}

void Pin::write(uint8_t value) {
    if (mode != GpioModeOutput) {
        warnx("no effect because mode is not set");
    }
    if (gpio == nullptr) {
        return;
    }
    // The set and clear registers act only on bits written as 1, so the other lines keep their
    // state without a read first; pin 17 stores 0x20000.
    platform::store32(gpio + (value == 0 ? kGPCLR0 : kGPSET0), 1u << pin);
}

void Pin::toggle() {
    // Inverts the level read from the line, not the value last written.
    write(read() == 0 ? 1 : 0);
}

bool Pin::_deinit() {
    if (gpio == nullptr) {
        return true;
    }
    void* window = const_cast<uint32_t*>(gpio);
    // Cleared before unmapping, so a later call, such as the destructor's after an explicit one,
    // returns true at once; a failed unmap is not tried again.
    gpio = nullptr;
    if (platform::munmap(window, kBlockSize) < 0) {
        warnx("unmap failed");
        return false;
    }
    return true;
}

}  // namespace Orvik
