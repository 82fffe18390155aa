/*
 * Keeps the memory as a byte vector with one address counter that write() and read() share, so a
 * read carries on where the last transfer stopped. The backdoor methods bytes() and load() take
 * their own address and leave that counter alone. All access is serialised by one mutex.
 */
#include "sim/chips/FramMemory.h"

namespace sim {

namespace {
constexpr uint16_t kAddressMask = FramMemoryMap::kAddressMask;
}

FramMemory::FramMemory() : memory(kBytes, 0) {}

bool FramMemory::write(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    // A transfer that stops inside the address leaves the counter as it was.
    if (length < FramMemoryMap::kAddressBytes) {
        return true;
    }
    // Address bytes 0x81 0x00 select 0x0100, because the top bit is masked off.
    addressCounter = static_cast<uint16_t>(((data[0] << 8) | data[1]) & kAddressMask);
    // A write of just the address skips this loop, which is how a read at a chosen address is
    // prepared.
    for (size_t i = FramMemoryMap::kAddressBytes; i < length; ++i) {
        memory[addressCounter] = data[i];
        addressCounter = static_cast<uint16_t>((addressCounter + 1) & kAddressMask);
    }
    return true;
}

bool FramMemory::read(uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < length; ++i) {
        data[i] = memory[addressCounter];
        addressCounter = static_cast<uint16_t>((addressCounter + 1) & kAddressMask);
    }
    return true;
}

// Wraps like a bus read, so a count beyond the memory size repeats the contents.
std::vector<uint8_t> FramMemory::bytes(uint16_t address, size_t count) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = memory[(address + i) & kAddressMask];
    }
    return out;
}

// Content longer than the memory wraps and overwrites its own beginning.
void FramMemory::load(uint16_t address, const std::vector<uint8_t>& content) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < content.size(); ++i) {
        memory[(address + i) & kAddressMask] = content[i];
    }
}

uint16_t FramMemory::counter() const {
    std::lock_guard<std::mutex> lock(mutex);
    return addressCounter;
}

}  // namespace sim
