// Where a fault is set: a path the board serves (a device node, /dev/i2c-1 for the whole bus,
// a file), one I2C address, pigpio, or real files by the start of their path. Scenarios and
// tests name a site as text: the path, "i2c-1@0x77", "pigpio".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class FaultSite {
  public:
    enum class Kind { BoardPath, I2cAddress, Pigpio, RealPath };

    static FaultSite boardPath(std::string path);
    static FaultSite i2cAddress(uint8_t address);
    static FaultSite pigpio();
    // Every real file whose path begins with the prefix (a folder given with its final '/').
    static FaultSite realPath(std::string prefix);
    // The site a name gives; none for a name that can be no site of the board.
    static std::optional<FaultSite> parse(const std::string& name);

    Kind kind() const { return siteKind; }
    const std::string& path() const { return sitePath; }
    uint8_t address() const { return siteAddress; }
    // The name parse() reads back to this site.
    std::string name() const;

    bool operator<(const FaultSite& other) const;
    bool operator==(const FaultSite& other) const;

  private:
    FaultSite(Kind kind, std::string path, uint8_t address)
        : siteKind(kind), sitePath(std::move(path)), siteAddress(address) {}

    Kind siteKind;
    std::string sitePath;
    uint8_t siteAddress;
};

}  // namespace sim
