// The pages of /dev/mem a driver has mapped: the GPIO block where this Pi has it, zeros
// anywhere else. Each window is a page of the process's own, so that every window has an
// address of its own; its content is never used, since the registers are reached through
// load32 and store32.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "sim/board/AccessRecord.h"
#include "sim/board/GpioBlock.h"

namespace sim {

class MemoryWindows {
  public:
    static constexpr size_t kPage = 4096;

    MemoryWindows(GpioBlock& gpio, AccessRecord& record) : gpio(gpio), record(record) {}
    ~MemoryWindows();
    MemoryWindows(const MemoryWindows&) = delete;
    MemoryWindows& operator=(const MemoryWindows&) = delete;

    // A window onto the physical page at the offset; MAP_FAILED when no page is to be had.
    void* map(off_t offset, uint64_t gpioBase);
    // False when the address is no window.
    bool unmap(void* address);
    // False when the address lies in no window.
    bool load(const volatile uint32_t* address, uint32_t& value) const;
    bool store(volatile uint32_t* address, uint32_t value);

  private:
    // The page's window, or nullptr with found false; a window elsewhere in physical memory
    // has no block.
    GpioBlock* blockAt(uintptr_t page, bool& found) const;

    GpioBlock& gpio;
    AccessRecord& record;
    mutable std::mutex mutex;
    std::map<uintptr_t, GpioBlock*> windows;
};

}  // namespace sim
