/*
 * Serialises navigation and acknowledgement messages into byte vectors. Each message function lays
 * out its payload and passes it to build, which wraps it with header and checksum. The put helpers
 * append to the vector they are given, so the order of calls is the byte layout. The get helpers
 * read the same low-byte-first order back.
 */
#include "sim/chips/UbxFrame.h"

#include <cstring>

namespace sim {

// Both sums stay below 256, so the final casts lose nothing. Bytes 5, 1, 2 give a = 5, 6, 8 and b
// = 5, 11, 19, returned as {8, 19}; a count of zero gives {0, 0}.
std::vector<uint8_t> UbxFrame::checksum(const uint8_t* bytes, size_t count) {
    unsigned a = 0;
    unsigned b = 0;
    for (size_t i = 0; i < count; ++i) {
        a = (a + bytes[i]) % 256u;
        b = (b + a) % 256u;
    }
    return {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
}

std::vector<uint8_t> UbxFrame::build(uint8_t messageClass, uint8_t id,
                                     const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame{kSync1, kSync2, messageClass, id};
    // The length field has 16 bits, so a payload may hold at most 65535 bytes.
    putU16(frame, static_cast<uint16_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Skips the two sync bytes, and must run before the checksum itself is appended.
    std::vector<uint8_t> ck = checksum(frame.data() + 2, frame.size() - 2);
    frame.insert(frame.end(), ck.begin(), ck.end());
    return frame;
}

std::vector<uint8_t> UbxFrame::posllhPayload(const Posllh& f) {
    std::vector<uint8_t> p;
    p.reserve(kPosllhPayloadLength);
    putU32(p, f.iTOW);
    putI32(p, f.lon);
    putI32(p, f.lat);
    putI32(p, f.height);
    putI32(p, f.hMSL);
    putU32(p, f.hAcc);
    putU32(p, f.vAcc);
    return p;
}

std::vector<uint8_t> UbxFrame::statusPayload(const Status& f) {
    std::vector<uint8_t> p;
    p.reserve(kStatusPayloadLength);
    putU32(p, f.iTOW);
    // Four single bytes fill offsets 4 to 7, which puts ttff at 8 and msss at 12.
    p.push_back(f.gpsFix);
    p.push_back(f.flags);
    p.push_back(f.fixStat);
    p.push_back(f.flags2);
    putU32(p, f.ttff);
    putU32(p, f.msss);
    return p;
}

std::vector<uint8_t> UbxFrame::velnedPayload(const Velned& f) {
    std::vector<uint8_t> p;
    p.reserve(kVelnedPayloadLength);
    putU32(p, f.iTOW);
    putI32(p, f.velN);
    putI32(p, f.velE);
    putI32(p, f.velD);
    putU32(p, f.speed);
    putU32(p, f.gSpeed);
    putI32(p, f.heading);
    putU32(p, f.sAcc);
    putU32(p, f.cAcc);
    return p;
}

std::vector<uint8_t> UbxFrame::navPosllh(const Posllh& fields) {
    return build(kClassNav, kIdNavPosllh, posllhPayload(fields));
}

std::vector<uint8_t> UbxFrame::navStatus(const Status& fields) {
    return build(kClassNav, kIdNavStatus, statusPayload(fields));
}

std::vector<uint8_t> UbxFrame::navVelned(const Velned& fields) {
    return build(kClassNav, kIdNavVelned, velnedPayload(fields));
}

std::vector<uint8_t> UbxFrame::ack(uint8_t ackedClass, uint8_t ackedId, bool accepted) {
    return build(kClassAck, accepted ? kIdAckAck : kIdAckNak, {ackedClass, ackedId});
}

void UbxFrame::putU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFFu));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void UbxFrame::putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xFFu));
    }
}

void UbxFrame::putI32(std::vector<uint8_t>& out, int32_t value) {
    uint32_t raw;
    // Copies the bit pattern, so -2 goes out as FE FF FF FF.
    std::memcpy(&raw, &value, sizeof raw);
    putU32(out, raw);
}

uint16_t UbxFrame::getU16(const uint8_t* bytes) {
    // Shift binds tighter than or: bytes 34 12 give 0x1234. The caller must supply two readable
    // bytes.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t UbxFrame::getU32(const uint8_t* bytes) {
    uint32_t value = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one.
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

int32_t UbxFrame::getI32(const uint8_t* bytes) {
    uint32_t raw = getU32(bytes);
    int32_t value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

}  // namespace sim
