/*
 * Keeps the chips by device path and runs each transfer in a fixed order: look up the fault, book
 * bus time, let the chip answer, garble if asked, copy out, record, then sleep until the booked
 * time ends. The mutex covers the path table only. A transfer works on the chip reference its
 * caller passes in and does not look the path up again.
 */
#include "sim/board/SpiBus.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim {

void SpiBus::attach(const std::string& path, std::shared_ptr<SpiDevice> device) {
    std::lock_guard<std::mutex> lock(mutex);
    devices[path] = std::move(device);
}

std::shared_ptr<SpiDevice> SpiBus::at(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = devices.find(path);
    return it == devices.end() ? nullptr : it->second;
}

std::vector<std::string> SpiBus::paths() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& entry : devices) {
        out.push_back(entry.first);
    }
    return out;
}

int SpiBus::transfer(const std::string& path, SpiDevice& chip, const uint8_t* tx, uint8_t* rx,
                     size_t length, uint32_t speedHz, unsigned bitsPerWord) {
    const FaultState fault = faults.of(FaultSite::boardPath(path));
    Access access(Access::Kind::SpiTransfer);
    access.device = path;
    access.value = speedHz;
    access.bits = bitsPerWord;
    if (tx != nullptr) {
        access.tx.assign(tx, tx + length);
    }
    if (fault.is(Fault::ReadError)) {
        access.result = -1;
        record.add(std::move(access));
        errno = fault.error(EIO);
        return -1;
    }
    const SpiController::Slot slot = controller.reserve(length, speedHz);
    // A transfer without a transmit buffer clocks out zeros.
    std::vector<uint8_t> in(length, 0);
    std::vector<uint8_t> out(length, 0);
    if (tx != nullptr) {
        std::memcpy(out.data(), tx, length);
    }
    // A silent chip leaves the received bytes at zero, yet the transfer still succeeds and takes
    // its bus time.
    if (!fault.is(Fault::Silent)) {
        chip.transfer(out.data(), in.data(), length, speedHz);
    }
    if (fault.is(Fault::Corrupt)) {
        faults.garble(in.data(), length);
    }
    if (rx != nullptr) {
        std::memcpy(rx, in.data(), length);
    }
    access.rx = in;
    access.result = static_cast<long>(length);
    record.add(std::move(access));
    // Sleeping comes last, so the time the chip's model took to answer counts towards the slot
    // instead of adding to it.
    SpiController::waitOut(slot);
    return static_cast<int>(length);
}

}  // namespace sim
