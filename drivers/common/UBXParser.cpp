#include "UBXParser.h"

#include <cstring>
#include <iterator>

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

uint32_t readU32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int32_t readI32(const unsigned char* bytes) {
    uint32_t raw = readU32(bytes);
    int32_t value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

}  // namespace

UBXParser::UBXParser(UBXScanner* ubx_scanner)
    : scanner(ubx_scanner), message(ubx_scanner->getMessage()), length(0), position(0) {}

void UBXParser::updateMessageData() {
    length = scanner->getMessageLength();
    position = scanner->getPosition();
}

const unsigned char* UBXParser::frame() const {
    // Only a frame the scanner completed is examined; anything shorter than a bare header
    // and checksum, or reaching before the buffer, would be read outside the frame.
    if (length < UBXScanner::kFrameOverhead || length > position ||
        position > UBXScanner::buffer_length) {
        return nullptr;
    }
    return message + (position - length);
}

int UBXParser::checkMessage() {
    updateMessageData();
    const unsigned char* bytes = frame();
    if (bytes == nullptr) {
        return 0;
    }
    if (bytes[kSync1Offset] != UBXScanner::kSyncChar1 ||
        bytes[kSync2Offset] != UBXScanner::kSyncChar2) {
        return 0;
    }
    // 8-bit Fletcher checksum: CK_A is the sum of the bytes, CK_B the sum of the running
    // CK_A, both modulo 256. Four bytes at a time, CK_B takes four times the CK_A before
    // them plus each byte weighted by the sums it enters; 32-bit sums wrap at a multiple of
    // 256, so their low bytes are the checksum whatever the length.
    const uint32_t end = length - kChecksumLength;
    uint32_t ck_a = 0;
    uint32_t ck_b = 0;
    uint32_t i = kChecksummedFrom;
    for (; i + 4 <= end; i += 4) {
        const uint32_t b0 = bytes[i];
        const uint32_t b1 = bytes[i + 1];
        const uint32_t b2 = bytes[i + 2];
        const uint32_t b3 = bytes[i + 3];
        ck_b += 4 * ck_a + 4 * b0 + 3 * b1 + 2 * b2 + b3;
        ck_a += b0 + b1 + b2 + b3;
    }
    for (; i < end; ++i) {
        ck_a += bytes[i];
        ck_b += ck_a;
    }
    return bytes[end] == (ck_a & 0xFFu) && bytes[end + 1] == (ck_b & 0xFFu) ? 1 : 0;
}

uint16_t UBXParser::decodeMessage(std::vector<double>& data) {
    if (checkMessage() == 0) {
        return 0;
    }
    const unsigned char* bytes = frame();
    const uint16_t key = static_cast<uint16_t>(bytes[kClassOffset] << 8 | bytes[kIdOffset]);
    const uint32_t payload_length = length - UBXScanner::kFrameOverhead;
    const unsigned char* payload = bytes + kPayloadOffset;

    switch (key) {
        case kNavPosllh: {
            if (payload_length < kPosllhFieldsEnd) {
                return 0;
            }
            // Replaced in one move: a vector that kept its capacity takes it without growing.
            const double fields[] = {static_cast<double>(readU32(payload + kPosllhItow)),
                                     static_cast<double>(readI32(payload + kPosllhLon)),
                                     static_cast<double>(readI32(payload + kPosllhLat)),
                                     static_cast<double>(readI32(payload + kPosllhHeight)),
                                     static_cast<double>(readI32(payload + kPosllhHmsl)),
                                     static_cast<double>(readU32(payload + kPosllhHacc)),
                                     static_cast<double>(readU32(payload + kPosllhVacc))};
            data.assign(std::begin(fields), std::end(fields));
            return kNavPosllh;
        }
        case kNavStatus: {
            if (payload_length < kStatusFieldsEnd) {
                return 0;
            }
            const double fields[] = {static_cast<double>(payload[kStatusGpsFix]),
                                     static_cast<double>(payload[kStatusFlags])};
            data.assign(std::begin(fields), std::end(fields));
            return kNavStatus;
        }
        default:
            return 0;
    }
}
