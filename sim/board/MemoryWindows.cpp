/*
 * Plays register access through mapped pages: map hands out an anonymous page and notes whether it
 * stands for the GPIO block, and load and store look an address up by its page to find that block.
 * A false result tells the caller that the address belongs to no window. The mutex guards the
 * table of windows alone, not the calls into the block.
 */
#include "sim/board/MemoryWindows.h"

#include <sys/mman.h>

namespace sim {

namespace {

uintptr_t pageOf(uintptr_t address) {
    return address & ~static_cast<uintptr_t>(MemoryWindows::kPage - 1);
}

}  // namespace

MemoryWindows::~MemoryWindows() {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [page, block] : windows) {
        ::munmap(reinterpret_cast<void*>(page), kPage);
    }
}

void* MemoryWindows::map(off_t offset, uint64_t gpioBase) {
    void* page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return MAP_FAILED;
    }
    GpioBlock* block = &gpio;
    if (static_cast<uint64_t>(offset) != gpioBase) {
        record.addViolation("mmap of /dev/mem at an offset that is not this Pi's GPIO block");
        block = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A null block is stored too: the window must still be found, so that its loads give 0 and its
    // stores are recorded and then dropped.
    windows[reinterpret_cast<uintptr_t>(page)] = block;
    return page;
}

bool MemoryWindows::unmap(void* address) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = windows.find(reinterpret_cast<uintptr_t>(address));
        if (it == windows.end()) {
            return false;
        }
        // The entry goes before the page does. Once unmapped, the address may be handed to another
        // map call, whose new entry a late erase would remove.
        windows.erase(it);
    }
    ::munmap(address, kPage);
    return true;
}

GpioBlock* MemoryWindows::blockAt(uintptr_t page, bool& found) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = windows.find(page);
    found = it != windows.end();
    return found ? it->second : nullptr;
}

bool MemoryWindows::load(const volatile uint32_t* address, uint32_t& value) const {
    auto raw = reinterpret_cast<uintptr_t>(address);
    bool found = false;
    GpioBlock* block = blockAt(pageOf(raw), found);
    if (!found) {
        return false;
    }
    // Registers are counted in 32-bit words: an address 0x34 bytes into the page gives 52 / 4 =
    // word 13.
    value = block != nullptr ? block->load(static_cast<unsigned>((raw - pageOf(raw)) / 4)) : 0;
    return true;
}

bool MemoryWindows::store(volatile uint32_t* address, uint32_t value) {
    auto raw = reinterpret_cast<uintptr_t>(address);
    bool found = false;
    GpioBlock* block = blockAt(pageOf(raw), found);
    if (!found) {
        return false;
    }
    unsigned word = static_cast<unsigned>((raw - pageOf(raw)) / 4);
    Access access(Access::Kind::RegisterStore);
    access.value = word;
    access.data = value;
    record.add(std::move(access));
    if (block != nullptr) {
        block->store(word, value);
    }
    return true;
}

}  // namespace sim
