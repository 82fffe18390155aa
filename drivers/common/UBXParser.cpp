#include "UBXParser.h"

#include <cstring>

namespace {

// Frame offsets, counted from the first sync byte.
constexpr uint32_t kSync1Offset = 0;
constexpr uint32_t kSync2Offset = 1;
constexpr uint32_t kClassOffset = 2;
constexpr uint32_t kIdOffset = 3;
constexpr uint32_t kPayloadOffset = UBXScanner::kHeaderLength;
// The checksum covers class, id, length and payload: all but the sync and checksum bytes.
constexpr uint32_t kChecksummedFrom = kClassOffset;
constexpr uint32_t kChecksumLength = 2;

// NAV-POSLLH payload: seven 32-bit fields, little-endian.
constexpr uint32_t kPosllhItow = 0;     // iTOW, ms, unsigned
constexpr uint32_t kPosllhLon = 4;      // lon, 1e-7 deg, signed
constexpr uint32_t kPosllhLat = 8;      // lat, 1e-7 deg, signed
constexpr uint32_t kPosllhHeight = 12;  // height above ellipsoid, mm, signed
constexpr uint32_t kPosllhHmsl = 16;    // hMSL, mm, signed
constexpr uint32_t kPosllhHacc = 20;    // hAcc, mm, unsigned
constexpr uint32_t kPosllhVacc = 24;    // vAcc, mm, unsigned
constexpr uint32_t kPosllhFieldsEnd = 28;

// NAV-STATUS payload: the two one-byte fields the system reads.
constexpr uint32_t kStatusGpsFix = 4;
constexpr uint32_t kStatusFlags = 5;
constexpr uint32_t kStatusFieldsEnd = 6;

inline uint32_t readU32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int32_t readI32(const unsigned char* bytes) {
    uint32_t raw = readU32(bytes);
    int32_t value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

inline uint64_t readU64(const unsigned char* bytes) {
    return static_cast<uint64_t>(readU32(bytes)) | static_cast<uint64_t>(readU32(bytes + 4)) << 32;
}

// The vector's contents become the values, converted to double. A vector that kept its
// capacity takes them without a call: assign() would hand the copy to the library's memmove.
template <typename... Values>
void replace(std::vector<double>& data, Values... values) {
    if (data.capacity() < sizeof...(Values)) {
        data.reserve(sizeof...(Values));
    }
    data.clear();
    (data.push_back(static_cast<double>(values)), ...);
}

// The 8-bit Fletcher checksum: CK_A is the sum of the bytes, CK_B the sum of the running CK_A.
// Both are kept in 32 bits, which wrap at a multiple of 256, so their low bytes are CK_A and
// CK_B whatever the length.
//
// Eight bytes make a word, the first in its low byte. CK_B gains eight times the CK_A before
// a word and each of its bytes weighted by the eight to one sums it enters. Even and odd
// bytes each fill four 16-bit lanes; words are added lane by lane, and one multiplication
// gathers a lane-wise weighted sum into the top lane. A run of at most seven words keeps
// every such sum below 2^16 (the largest, the weighted one, reaches 36 × 255 × 7 = 64 260),
// so no lane carries into the next.
constexpr uint32_t kRunWords = 7;
constexpr uint64_t kLanes = 0x00FF00FF00FF00FFu;
constexpr uint64_t kOnes = 0x0001000100010001u;
constexpr uint64_t kEvenWeights = 0x0008000600040002u;  // bytes 0, 2, 4, 6: 8, 6, 4, 2
constexpr uint64_t kOddWeights = 0x0007000500030001u;   // bytes 1, 3, 5, 7: 7, 5, 3, 1

inline uint32_t topLane(uint64_t lanes) {
    return static_cast<uint32_t>(lanes >> 48);
}

// A run of words: their lane sums, the sum of the running lane sums before each word (what the
// CK_A of the earlier words of the run adds to CK_B), and the even bytes' sums apart.
inline void addRun(const unsigned char* bytes, uint32_t words, uint32_t& ck_a, uint32_t& ck_b) {
    uint64_t sums = 0;
    uint64_t running = 0;
    uint64_t even = 0;
    for (uint32_t t = 0; t < words; ++t) {
        const uint64_t word = readU64(bytes + 8 * t);
        const uint64_t evenBytes = word & kLanes;
        running += sums;
        sums += evenBytes + ((word >> 8) & kLanes);
        even += evenBytes;
    }
    const uint64_t odd = sums - even;
    ck_b += 8 * words * ck_a + 8 * topLane(running * kOnes) +
            topLane(even * kEvenWeights + odd * kOddWeights);
    ck_a += topLane(sums * kOnes);
}

// Words, then four bytes as a word whose top half is zero, then one byte at a time: the
// scanner stores a frame in the same pieces, so each load is served from one store.
inline void fletcher(const unsigned char* bytes, uint32_t n, uint32_t& ck_a, uint32_t& ck_b) {
    uint32_t i = 0;
    for (; n - i >= 8 * kRunWords; i += 8 * kRunWords) {
        addRun(bytes + i, kRunWords, ck_a, ck_b);
    }
    if (n - i >= 8) {
        const uint32_t words = (n - i) / 8;
        addRun(bytes + i, words, ck_a, ck_b);
        i += 8 * words;
    }
    if (n - i >= 4) {
        // Summed as eight bytes, each of the four carries four too much weight.
        const uint64_t word = readU32(bytes + i);
        const uint64_t even = word & kLanes;
        const uint64_t odd = (word >> 8) & kLanes;
        ck_b += 4 * ck_a + topLane(even * kEvenWeights + odd * kOddWeights) -
                4 * topLane((even + odd) * kOnes);
        ck_a += topLane((even + odd) * kOnes);
        i += 4;
    }
    for (; i < n; ++i) {
        ck_a += bytes[i];
        ck_b += ck_a;
    }
}

}  // namespace

UBXParser::UBXParser(UBXScanner* ubx_scanner)
    : scanner(ubx_scanner), message(ubx_scanner->getMessage()), length(0), position(0) {}

const unsigned char* UBXParser::soundFrame() {
    updateMessageData();
    // Only a frame the scanner completed is examined; anything shorter than a bare header
    // and checksum, or reaching before the buffer, would be read outside the frame.
    if (length < UBXScanner::kFrameOverhead || length > position ||
        position > UBXScanner::buffer_length) {
        return nullptr;
    }
    const unsigned char* bytes = message + (position - length);
    if (bytes[kSync1Offset] != UBXScanner::kSyncChar1 ||
        bytes[kSync2Offset] != UBXScanner::kSyncChar2) {
        return nullptr;
    }
    const uint32_t end = length - kChecksumLength;
    uint32_t ck_a = 0;
    uint32_t ck_b = 0;
    fletcher(bytes + kChecksummedFrom, end - kChecksummedFrom, ck_a, ck_b);
    if (bytes[end] != (ck_a & 0xFFu) || bytes[end + 1] != (ck_b & 0xFFu)) {
        return nullptr;
    }
    return bytes;
}

int UBXParser::checkMessage() {
    return soundFrame() != nullptr ? 1 : 0;
}

uint16_t UBXParser::decodeMessage(std::vector<double>& data) {
    const unsigned char* bytes = soundFrame();
    if (bytes == nullptr) {
        return 0;
    }
    const uint16_t key = static_cast<uint16_t>(bytes[kClassOffset] << 8 | bytes[kIdOffset]);
    const uint32_t payload_length = length - UBXScanner::kFrameOverhead;
    const unsigned char* payload = bytes + kPayloadOffset;

    switch (key) {
        case kNavPosllh: {
            if (payload_length < kPosllhFieldsEnd) {
                return 0;
            }
            replace(data, readU32(payload + kPosllhItow), readI32(payload + kPosllhLon),
                    readI32(payload + kPosllhLat), readI32(payload + kPosllhHeight),
                    readI32(payload + kPosllhHmsl), readU32(payload + kPosllhHacc),
                    readU32(payload + kPosllhVacc));
            return kNavPosllh;
        }
        case kNavStatus: {
            if (payload_length < kStatusFieldsEnd) {
                return 0;
            }
            replace(data, payload[kStatusGpsFix], payload[kStatusFlags]);
            return kNavStatus;
        }
        default:
            return 0;
    }
}
