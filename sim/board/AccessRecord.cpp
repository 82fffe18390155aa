/*
 * Keeps a log of board accesses in arrival order behind one mutex and answers queries with copies,
 * so a caller can go through a result while other threads go on adding. The queries by device path
 * and the sleep list filter what of() returns, while the I2C query and the count scan the log
 * themselves.
 */
#include "sim/board/AccessRecord.h"

namespace sim {

void AccessRecord::add(Access access) {
    std::lock_guard<std::mutex> lock(mutex);
    // While recording is off an access is dropped, violations included, since addViolation() comes
    // through here too.
    if (on) {
        accesses.push_back(std::move(access));
    }
}

void AccessRecord::addViolation(std::string what) {
    Access access(Access::Kind::Violation);
    access.device = std::move(what);
    add(std::move(access));
}

std::vector<Access> AccessRecord::all() const {
    std::lock_guard<std::mutex> lock(mutex);
    return accesses;
}

// Leaves the recording switch as it is.
void AccessRecord::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    accesses.clear();
}

// Switching off keeps what was recorded so far; clear() is what empties it.
void AccessRecord::setEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex);
    on = enabled;
}

bool AccessRecord::enabled() const {
    std::lock_guard<std::mutex> lock(mutex);
    return on;
}

std::vector<Access> AccessRecord::of(Access::Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Access> found;
    for (const Access& a : accesses) {
        if (a.kind == kind) {
            found.push_back(a);
        }
    }
    return found;
}

std::vector<Access> AccessRecord::spiTransfers(const std::string& device) const {
    std::vector<Access> found;
    // The mutex is not recursive, so it must not be held here: of() takes it. The matches can be
    // moved out because of() returned a copy.
    for (Access& a : of(Access::Kind::SpiTransfer)) {
        if (a.device == device) {
            found.push_back(std::move(a));
        }
    }
    return found;
}

std::vector<Access> AccessRecord::i2cTransfers(uint8_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Access> found;
    for (const Access& a : accesses) {
        // Both kinds are picked in one pass, so a register write and the read after it stay in
        // order; joining two of() results would lose that.
        if ((a.kind == Access::Kind::I2cWrite || a.kind == Access::Kind::I2cRead) &&
            a.address == address) {
            found.push_back(a);
        }
    }
    return found;
}

std::vector<Access> AccessRecord::fileWrites(const std::string& path) const {
    std::vector<Access> found;
    for (Access& a : of(Access::Kind::FileWrite)) {
        if (a.device == path) {
            found.push_back(std::move(a));
        }
    }
    return found;
}

std::vector<uint64_t> AccessRecord::sleeps() const {
    std::vector<uint64_t> found;
    for (const Access& a : of(Access::Kind::Sleep)) {
        found.push_back(a.value);
    }
    return found;
}

// Counts in place, without copying the accesses and their bytes as of() would.
size_t AccessRecord::count(Access::Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const Access& a : accesses) {
        n += a.kind == kind ? 1 : 0;
    }
    return n;
}

}  // namespace sim
