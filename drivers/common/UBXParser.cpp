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
// Eight bytes make a word, the first in its low byte. Over a run of k words CK_B gains 8k
// times the CK_A before the run, eight times the sum of the words before each word, and each
// byte weighted by the eight to one sums it enters. Even and odd bytes each fill four 16-bit
// lanes, and words are summed lane by lane; a multiplication gathers lane-wise weighted sums
// into the top lane. Only the low byte of the top lane counts, so its own overflow does no
// harm, but a lower lane that passed 2^16 would carry into it. A run of up to nine words
// keeps every lane below (the sums reach 9 × 510 = 4 590; the largest lower lane of a
// product, 9 × 4 590 + 3 × 2 543 = 48 939).
constexpr uint32_t kRunWords = 8;  // a last short word may join the last run
constexpr uint64_t kLanes = 0x00FF00FF00FF00FFu;
constexpr uint64_t kOnes = 0x0001000100010001u;
constexpr uint64_t kOddWeights = 0x0007000500030001u;  // bytes 1, 3, 5, 7 of a word: 7, 5, 3, 1
// Eight times a sum counts modulo 256 only through the sum's low five bits.
constexpr uint64_t kLowFiveBits = 0x001F001F001F001Fu;

inline uint32_t topLane(uint64_t lanes) {
    return static_cast<uint32_t>(lanes >> 48);
}

// The scanner stores a frame in words from the class byte on and its end in pieces of four,
// two and one; the last bytes are read in the same pieces, so that each load is served from
// one store, into a word whose unused top bytes are zero.
inline uint64_t readShortWord(const unsigned char* bytes, uint32_t count) {
    uint64_t word = 0;
    if (count & 4) {
        word = readU32(bytes);
        bytes += 4;
    }
    if (count & 2) {
        word |= static_cast<uint64_t>(bytes[0] | bytes[1] << 8) << (8 * (count & 4));
        bytes += 2;
    }
    if (count & 1) {
        word |= static_cast<uint64_t>(bytes[0]) << (8 * (count & 6));
    }
    return word;
}

// CK_A in the low byte, CK_B in the next, as the two bytes lie after the payload.
inline uint32_t fletcher(const unsigned char* bytes, uint32_t n) {
    uint32_t ck_a = 0;
    uint32_t ck_b = 0;
    uint64_t sums = 0;     // the run's words
    uint64_t earlier = 0;  // for each word, the run's words before it
    uint64_t even = 0;     // the run's even bytes alone
    uint32_t inRun = 0;
    const auto add = [&](uint64_t word) {
        const uint64_t evenBytes = word & kLanes;
        earlier += sums;
        sums += evenBytes + ((word >> 8) & kLanes);
        even += evenBytes;
        ++inRun;
    };
    const auto fold = [&] {
        // Byte j of a word enters 8 - j sums: the odd bytes 7, 5, 3, 1, the even ones one more.
        ck_b += 8 * inRun * ck_a +
                topLane((((earlier & kLowFiveBits) << 3) + even) * kOnes + sums * kOddWeights);
        ck_a += topLane(sums * kOnes);
        sums = 0;
        earlier = 0;
        even = 0;
        inRun = 0;
    };
    uint32_t words = n / 8;
    for (; words > kRunWords; words -= kRunWords) {
        for (uint32_t t = 0; t < kRunWords; ++t, bytes += 8) {
            add(readU64(bytes));
        }
        fold();
    }
    for (; words != 0; --words, bytes += 8) {
        add(readU64(bytes));
    }
    const uint32_t left = n % 8;
    if (left != 0) {
        add(readShortWord(bytes, left));
    }
    fold();
    // Summed as a whole word, each of the short word's bytes, and the CK_A before it, took
    // 8 - left sums too many.
    ck_b -= (8 - left) % 8 * ck_a;
    return (ck_a & 0xFFu) | (ck_b & 0xFFu) << 8;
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
    const uint32_t checksum = bytes[end] | static_cast<uint32_t>(bytes[end + 1]) << 8;
    if (fletcher(bytes + kChecksummedFrom, end - kChecksummedFrom) != checksum) {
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
