/*
 * Builds fault sites and turns them into text and back. parse() tries the pigpio name, then the
 * prefix of a chip on the bus, then an absolute path, which FileTree::claims() sorts into board or
 * real; name() goes the other way. Both comparisons use the same three fields, so a site can serve
 * as a map key.
 */
#include "sim/board/FaultSite.h"

#include <cstdio>
#include <tuple>

#include "drivers/common/BoardMap.h"
#include "sim/board/FileTree.h"

namespace sim {

namespace {

// A chip on the bus is named after the bus's node: "i2c-1@0x77".
std::string i2cPrefix() {
    const std::string bus = BoardMap::kI2cBus;
    // "/dev/i2c-1" gives "i2c-1". Without a slash rfind() returns npos, and npos + 1 wraps to 0,
    // which keeps the whole name.
    return bus.substr(bus.rfind('/') + 1) + "@0x";
}
constexpr const char* kPigpioName = "pigpio";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

FaultSite FaultSite::boardPath(std::string path) {
    return FaultSite(Kind::BoardPath, std::move(path), 0);
}

FaultSite FaultSite::i2cAddress(uint8_t address) {
    return FaultSite(Kind::I2cAddress, {}, address);
}

FaultSite FaultSite::pigpio() {
    return FaultSite(Kind::Pigpio, {}, 0);
}

FaultSite FaultSite::realPath(std::string prefix) {
    return FaultSite(Kind::RealPath, std::move(prefix), 0);
}

std::optional<FaultSite> FaultSite::parse(const std::string& name) {
    if (name == kPigpioName) {
        return pigpio();
    }
    const std::string i2c = i2cPrefix();
    if (name.compare(0, i2c.size(), i2c) == 0) {
        // Two hex digits, a 7-bit address.
        if (name.size() != i2c.size() + 2) {
            return std::nullopt;
        }
        int high = hexDigit(name[i2c.size()]);
        int low = hexDigit(name[i2c.size() + 1]);
        // "77" gives 7 * 16 + 7 = 119 and passes; "80" gives 128 and is refused. The digits need
        // their own test for -1: "1g" would otherwise come to 16 - 1 = 15 and pass as an address.
        if (high < 0 || low < 0 || high * 16 + low > 0x7F) {
            return std::nullopt;
        }
        return i2cAddress(static_cast<uint8_t>(high * 16 + low));
    }
    if (name.empty() || name.front() != '/') {
        return std::nullopt;
    }
    // A real path becomes a prefix, so "/data/a" also covers "/data/ab".
    return FileTree::claims(name) ? boardPath(name) : realPath(name);
}

std::string FaultSite::name() const {
    switch (siteKind) {
        case Kind::I2cAddress: {
            char digits[4];
            std::snprintf(digits, sizeof digits, "%02x", siteAddress);
            return i2cPrefix() + digits;
        }
        case Kind::Pigpio:
            return kPigpioName;
        case Kind::BoardPath:
        case Kind::RealPath:
            break;
    }
    return sitePath;
}

bool FaultSite::operator<(const FaultSite& other) const {
    return std::tie(siteKind, siteAddress, sitePath) <
           std::tie(other.siteKind, other.siteAddress, other.sitePath);
}

bool FaultSite::operator==(const FaultSite& other) const {
    return siteKind == other.siteKind && siteAddress == other.siteAddress &&
           sitePath == other.sitePath;
}

}  // namespace sim
