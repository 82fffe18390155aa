// Every access a driver makes to the virtual board, in order, so a test can assert the exact
// bytes sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct Access {
    enum class Kind {
        Open,           // device: path; value: flags; result: fd or -errno
        Close,          // device: path
        SpiTransfer,    // device: path; tx, rx; value: speed in Hz; bits: bits per word
        I2cWrite,       // address; tx; result: 1 acknowledged, 0 not
        I2cRead,        // address; rx; result: 1 acknowledged, 0 not
        FileWrite,      // device: path; tx: bytes; result: count or -errno
        FileRead,       // device: path; rx: bytes; value: offset
        RegisterStore,  // value: word index; data: value stored
        Mmap,           // value: offset asked for
        Sleep,          // value: microseconds
        Violation,      // device: what the driver did that the hardware would not accept
    };
    explicit Access(Kind kind) : kind(kind) {}

    Kind kind;
    std::string device;
    uint8_t address = 0;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
    uint64_t value = 0;
    uint32_t data = 0;
    unsigned bits = 0;
    long result = 0;
};

class AccessRecord {
  public:
    void add(Access access);
    // A Violation access: what a driver did that the hardware would not accept.
    void addViolation(std::string what);
    std::vector<Access> all() const;
    void clear();
    // Recording costs memory; long runs switch it off.
    void setEnabled(bool enabled);
    bool enabled() const;

    std::vector<Access> of(Access::Kind kind) const;
    std::vector<Access> spiTransfers(const std::string& device) const;
    // Write and read transfers to one I2C address, in order.
    std::vector<Access> i2cTransfers(uint8_t address) const;
    std::vector<Access> fileWrites(const std::string& path) const;
    std::vector<uint64_t> sleeps() const;
    size_t count(Access::Kind kind) const;

  private:
    mutable std::mutex mutex;
    std::vector<Access> accesses;
    bool on = true;
};

}  // namespace sim
