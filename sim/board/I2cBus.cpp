/*
 * Keeps the chips by address and takes reads and writes alike through transfer(), which looks up
 * the faults, asks the chip, records the access and sets errno. The mutex guards only the map of
 * chips: at() releases it before the chip is called, and the shared pointer keeps a chip alive
 * through a transfer even if it is detached meanwhile.
 */
#include "sim/board/I2cBus.h"

#include <cerrno>

namespace sim {

void I2cBus::attach(uint8_t address, std::shared_ptr<I2cDevice> device) {
    std::lock_guard<std::mutex> lock(mutex);
    devices[address] = std::move(device);
}

void I2cBus::detach(uint8_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    devices.erase(address);
}

std::shared_ptr<I2cDevice> I2cBus::at(uint8_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = devices.find(address);
    return it == devices.end() ? nullptr : it->second;
}

std::vector<uint8_t> I2cBus::addresses() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t> out;
    for (const auto& entry : devices) {
        out.push_back(entry.first);
    }
    return out;
}

ssize_t I2cBus::read(uint8_t address, uint8_t* data, size_t length) {
    return transfer(address, nullptr, data, length);
}

ssize_t I2cBus::write(uint8_t address, const uint8_t* data, size_t length) {
    return transfer(address, data, nullptr, length);
}

ssize_t I2cBus::transfer(uint8_t address, const uint8_t* tx, uint8_t* rx, size_t length) {
    // The rx pointer alone decides the direction, so a read needs a non-null buffer.
    const bool reading = rx != nullptr;
    // A fault on the bus acts on every address as the same fault on that address would; the
    // address's own errno goes first.
    const FaultState own = faults.of(FaultSite::i2cAddress(address));
    const FaultState bus = faults.of(FaultSite::boardPath(kDevice));
    auto either = [&](Fault kind) { return own.is(kind) || bus.is(kind); };

    Access access(reading ? Access::Kind::I2cRead : Access::Kind::I2cWrite);
    access.address = address;
    if (!reading) {
        // Copied before the faults are checked, so a refused write is still recorded with its
        // bytes.
        access.tx.assign(tx, tx + length);
    }
    const Fault failing = reading ? Fault::ReadError : Fault::RefuseWrites;
    if (either(failing)) {
        record.add(std::move(access));
        // Set after record.add(), so nothing done there can overwrite it. If both sites have the
        // failing fault, the address's state decides alone: without an errno of its own it gives
        // EIO, even where the bus names another.
        errno = (own.is(failing) ? own : bus).error(EIO);
        return -1;
    }
    auto chip = at(address);
    // The chip comes last in the chain, so under an Absent or Silent fault it is not called and
    // its state does not move.
    const bool acknowledged = chip != nullptr && !either(Fault::Absent) && !either(Fault::Silent) &&
                              (reading ? chip->read(rx, length) : chip->write(tx, length));
    // Garbled after the chip has answered but before rx is copied, so the record holds the bytes
    // the caller gets.
    if (acknowledged && reading && either(Fault::Corrupt)) {
        faults.garble(rx, length);
    }
    access.result = acknowledged ? 1 : 0;
    if (acknowledged && reading) {
        access.rx.assign(rx, rx + length);
    }
    record.add(std::move(access));
    if (!acknowledged) {
        errno = EREMOTEIO;
        return -1;
    }
    return static_cast<ssize_t>(length);
}

}  // namespace sim
