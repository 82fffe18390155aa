/*
 * Signs outgoing MAVLink 2 frames and decides whether a received one is taken, with SHA-256 over
 * the key, the frame and the first seven bytes of the signature block. loadKey comes first: sign
 * uses the key without asking whether there is one, while accept refuses everything until one is
 * loaded. fromText comes next, before any traffic, as it raises ownLast and sets the two limits a
 * new link's first timestamp is held against. From then on sign moves ownLast, accept moves the
 * link table and newestTaken, and toText writes out the state for the next start.
 */
#include "flight/telemetry/MavlinkSigning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "flight/logging/RunFolder.h"
#include "flight/telemetry/MavlinkFrame.h"
#include "platform/Platform.h"

#ifdef HALVANE_HAVE_NETTLE
#include <nettle/sha2.h>
#endif

namespace {

constexpr size_t kHexLength = MavlinkSigning::kKeyLength * 2;
constexpr size_t kSignatureLength = 6;
constexpr size_t kTimestampLength = 6;
constexpr uint64_t kTimestampMask = (1ULL << 48) - 1;

// -1 lets loadKey tell a bad character from the digit 0; 'b' and 'B' both give 11.
int hexValue(char c) {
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

// Least significant byte first, as sign writes it: 01 02 00 00 00 00 gives 1 + 2 * 256 = 513. Each
// byte is widened before its shift, which goes up to 40 bits.
uint64_t readTimestamp(const uint8_t* at) {
    uint64_t value = 0;
    for (size_t i = 0; i < kTimestampLength; ++i) {
        value |= static_cast<uint64_t>(at[i]) << (8 * i);
    }
    return value;
}

}  // namespace

bool MavlinkSigning::available() {
#ifdef HALVANE_HAVE_NETTLE
    return true;
#else
    return false;
#endif
}

// problem must come in empty, since after the file checks its text alone decides on a refusal.
// keyLoaded is set last, so a failed reload leaves hasKey false.
MavlinkSigning::KeyState MavlinkSigning::loadKey(const std::string& path, std::string& problem) {
    keyLoaded = false;
    // Through the project directory's descriptor, never a link, never waiting on a FIFO.
    std::string name;
    const std::shared_ptr<RunFolder> folder = RunFolder::ofFile(path, name);
    const int fd = folder != nullptr ? folder->openFile(name, O_RDONLY) : -1;
    // errno still belongs to the failed open here; a call put in between could change it.
    if (fd < 0 && errno == ENOENT) {
        return KeyState::None;
    }
    if (fd < 0) {
        problem = errno == ELOOP                      ? "is a link"
                  : errno == ENXIO || errno == EISDIR ? "is not a regular file"
                                                      : std::strerror(errno);
        return KeyState::Refused;
    }
    struct stat status {};
    // Room for 64 digits, a two-character line end and a closing zero.
    char text[kHexLength + 3] = {};
    ssize_t length = -1;
    // The checks ask the open descriptor, not the path, so the file checked is the file read even
    // if the name is given to another meanwhile.
    if (platform::fstat(fd, &status) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        problem = "is not a regular file";
    } else if (status.st_uid != ::geteuid()) {
        problem = "belongs to another user";
    } else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        problem = "may be read or written by others than its owner (chmod 600 it)";
    } else {
        length = platform::read(fd, text, sizeof text - 1);
    }
    platform::close(fd);
    if (!problem.empty()) {
        return KeyState::Refused;
    }
    // A failed read counts as an empty file and is refused below for its length.
    size_t used = length > 0 ? static_cast<size_t>(length) : 0;
    while (used > 0 && (text[used - 1] == '\n' || text[used - 1] == '\r')) {
        --used;
    }
    bool hex = used == kHexLength;
    // Two digits make a byte, the high one first: "3f" gives 3 * 16 + 15 = 63. The loop ends at
    // the first bad pair.
    for (size_t i = 0; hex && i < kKeyLength; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        hex = high >= 0 && low >= 0;
        key[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (!hex) {
        // Part of the key may be filled by the time a bad digit turns up.
        std::memset(key, 0, sizeof key);
        problem = "does not hold 64 hexadecimal characters";
        return KeyState::Refused;
    }
    if (!available()) {
        std::memset(key, 0, sizeof key);
        problem = "cannot be used: this build has no SHA-256 (nettle)";
        return KeyState::Refused;
    }
    keyLoaded = true;
    return KeyState::Loaded;
}

// One second after the epoch is 1000000 µs, so 100000 units. A clock before the epoch gives 0
// instead of wrapping round to a huge value.
uint64_t MavlinkSigning::unitsAt(uint64_t unixMicros) {
    const uint64_t epochMicros = kEpochUnixSeconds * 1000000ULL;
    return unixMicros > epochMicros ? (unixMicros - epochMicros) / 10 : 0;
}

uint64_t MavlinkSigning::nextTimestamp(uint64_t unixMicros) {
    const uint64_t clock = unitsAt(unixMicros);
    // Strictly rising even when the clock stands still or steps back: with ownLast at 700, a clock
    // of 500 gives 701, and one of 900 gives 900.
    ownLast = clock > ownLast ? clock : ownLast + 1;
    return ownLast & kTimestampMask;
}

// block is the link id (byte 0), the timestamp (1 to 6) and the signature (7 to 12). The hash
// takes its input in the same order as sign does; a change to one must be made in both.
bool MavlinkSigning::signatureMatches(const uint8_t* frame, size_t signedLength,
                                      const uint8_t* block) const {
#ifdef HALVANE_HAVE_NETTLE
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, kKeyLength, key);
    sha256_update(&context, signedLength, frame);
    sha256_update(&context, 1 + kTimestampLength, block);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    uint8_t difference = 0;
    for (size_t i = 0; i < kSignatureLength; ++i) {
        // Differences are gathered over all six bytes, with no early way out at the first one that
        // differs.
        difference |= static_cast<uint8_t>(digest[i] ^ block[1 + kTimestampLength + i]);
    }
    return difference == 0;
#else
    (void)frame;
    (void)signedLength;
    (void)block;
    return false;
#endif
}

// The buffer needs kSignatureBlock (13) spare bytes after length. The link id and timestamp are
// written before hashing because the signature covers them, and each call uses up a timestamp.
size_t MavlinkSigning::sign(uint8_t* frame, size_t length, uint64_t unixMicros) {
    uint8_t* block = frame + length;
    block[0] = kOurLinkId;
    const uint64_t stamp = nextTimestamp(unixMicros);
    for (size_t i = 0; i < kTimestampLength; ++i) {
        block[1 + i] = static_cast<uint8_t>(stamp >> (8 * i));
    }
#ifdef HALVANE_HAVE_NETTLE
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, kKeyLength, key);
    sha256_update(&context, length, frame);
    sha256_update(&context, 1 + kTimestampLength, block);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    std::memcpy(block + 1 + kTimestampLength, digest, kSignatureLength);
#endif
    return length + kSignatureBlock;
}

bool MavlinkSigning::accept(const uint8_t* frame, size_t length, uint8_t system, uint8_t component,
                            uint64_t unixMicros) {
    // The length is tested before frame[2] is read, and it also keeps the block's start, found by
    // counting back from the end, inside the frame.
    if (!keyLoaded || length < MavlinkFrame::kHeaderLengthV2 + kSignatureBlock ||
        (frame[2] & MavlinkFrame::kIncompatSigned) == 0) {
        return false;
    }
    const uint8_t* block = frame + length - kSignatureBlock;
    // The signature comes before any look at the link table, so a frame that fails it cannot move
    // a timestamp or take a slot.
    if (!signatureMatches(frame, length - kSignatureBlock, block)) {
        return false;
    }
    const uint8_t linkId = block[0];
    const uint64_t stamp = readTimestamp(block + 1);
    for (Link& link : links) {
        if (link.used && link.system == system && link.component == component &&
            link.id == linkId) {
            // An equal timestamp is refused too, so the same frame sent twice is taken once.
            if (stamp <= link.last) {
                return false;
            }
            link.last = stamp;
            newestTaken = stamp > newestTaken ? stamp : newestTaken;
            return true;
        }
    }
    // Our clock: the wall clock, or where the stored state says it was when that is later (a
    // Pi without a clock); not our own timestamp, which runs a minute ahead after a restart.
    const uint64_t clock = unitsAt(unixMicros);
    const uint64_t ours = clock > storedClock ? clock : storedClock;
    // With ours at 10000000, a first timestamp of 4000000 is just taken and 3999999 is not. The
    // window is added to stamp, as taking it from a small clock would wrap below zero.
    if (stamp + kNewLinkWindow < ours || stamp <= newestTakenBeforeStart) {
        return false;
    }
    Link* slot = nullptr;
    for (Link& link : links) {
        if (!link.used) {
            slot = &link;
            break;
        }
    }
    // With all slots in use they are overwritten in turn, from 0 to kLinks - 1 and round again.
    if (slot == nullptr) {
        slot = &links[nextEvicted];
        nextEvicted = (nextEvicted + 1) % kLinks;
    }
    *slot = Link{true, system, component, linkId, stamp};
    newestTaken = stamp > newestTaken ? stamp : newestTaken;
    return true;
}

// Text without two numbers changes nothing. Otherwise ownLast and newestTaken can only rise, while
// the two limits for new links are replaced.
bool MavlinkSigning::fromText(const std::string& text) {
    std::istringstream in(text);
    unsigned long long own = 0;
    unsigned long long taken = 0;
    if (!(in >> own >> taken)) {
        return false;
    }
    ownLast = own > ownLast ? own : ownLast;
    // Takes off the minute toText put on, which gives back the time of the store; a smaller number
    // gives 0.
    storedClock = own > kNewLinkWindow ? own - kNewLinkWindow : 0;
    newestTakenBeforeStart = taken;
    newestTaken = taken > newestTaken ? taken : newestTaken;
    return true;
}

// With the clock at 9000000 and ownLast at 8000000 it writes 15000000, and fromText then makes
// 9000000 of it for storedClock. Nothing is changed here, so storing often does not push our
// timestamps ahead.
std::string MavlinkSigning::toText(uint64_t unixMicros) const {
    const uint64_t clock = unitsAt(unixMicros);
    const uint64_t own = (clock > ownLast ? clock : ownLast) + kNewLinkWindow;
    char text[64];
    std::snprintf(text, sizeof text, "%llu %llu\n", static_cast<unsigned long long>(own),
                  static_cast<unsigned long long>(newestTaken));
    return text;
}
