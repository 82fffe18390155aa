// MAVLink 2 message signing with the ground station's secret key: every frame we send carries
// a signature, and a frame we receive counts as signed only when its signature was made with
// the same key and its timestamp is one we have not taken before. The timestamp rules:
// per link (system, component, link id) a timestamp must be newer than the last one taken; a
// link's first must be no more than a minute behind our own clock, and newer than anything
// taken before the last start (stored beside our own timestamp), so that neither a replay
// within the run nor one after a restart is taken. Our own timestamp never runs backwards:
// it starts from the larger of the stored one and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class MavlinkSigning {
  public:
    static constexpr size_t kKeyLength = 32;
    static constexpr size_t kSignatureBlock = 13;  // link id, 48-bit timestamp, signature
    static constexpr uint8_t kOurLinkId = 0;
    // Timestamps count 10 µs from 2015-01-01 00:00:00 UTC.
    static constexpr uint64_t kEpochUnixSeconds = 1420070400;
    static constexpr uint64_t kUnitsPerSecond = 100000;
    static constexpr uint64_t kNewLinkWindow = 60 * kUnitsPerSecond;
    static constexpr size_t kLinks = 16;

    enum class KeyState { None, Loaded, Refused };

    // Whether this build can sign at all.
    static bool available();
    // The key file's rules: a regular file (never a link) of our own user, readable by no one
    // else, holding 64 hexadecimal characters (and a line end). None without a file; Refused
    // with the reason in problem for anything else.
    KeyState loadKey(const std::string& path, std::string& problem);
    bool hasKey() const { return keyLoaded; }

    // Our next timestamp at that wall-clock time (µs since 1970).
    uint64_t nextTimestamp(uint64_t unixMicros);
    // Appends the signature block to a frame whose incompatibility flag is already set and
    // whose checksum is written (length: up to and with the checksum). Returns the new length.
    size_t sign(uint8_t* frame, size_t length, uint64_t unixMicros);
    // A received signed frame (whole, block included): true when the key made its signature
    // and its timestamp is taken under the rules above.
    bool accept(const uint8_t* frame, size_t length, uint8_t system, uint8_t component,
                uint64_t unixMicros);

    // The state kept across a start: our timestamp and the newest one taken from a ground
    // station. fromText takes the stored text (false when it is none); toText writes it, our
    // timestamp a minute ahead, so that whatever we send before the next store stays behind it.
    bool fromText(const std::string& text);
    std::string toText(uint64_t unixMicros) const;

    static uint64_t unitsAt(uint64_t unixMicros);

  private:
    bool signatureMatches(const uint8_t* frame, size_t signedLength, const uint8_t* block) const;

    struct Link {
        bool used = false;
        uint8_t system = 0, component = 0, id = 0;
        uint64_t last = 0;
    };

    uint8_t key[kKeyLength] = {};
    bool keyLoaded = false;
    uint64_t ownLast = 0;
    uint64_t newestTakenBeforeStart = 0;
    uint64_t storedClock = 0;  // the clock as the stored state was written
    uint64_t newestTaken = 0;
    Link links[kLinks];
    size_t nextEvicted = 0;
};
