// Builds UBX frames with their checksums, for the emulated receiver, tests, the benchmark and
// the fuzz corpus. Written apart from the driver's scanner and parser so that a fault there
// cannot hide behind the same fault here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class UbxFrame {
  public:
    static constexpr uint8_t kSync1 = 0xB5;
    static constexpr uint8_t kSync2 = 0x62;

    static constexpr uint8_t kClassNav = 0x01;
    static constexpr uint8_t kClassAck = 0x05;
    static constexpr uint8_t kClassCfg = 0x06;
    static constexpr uint8_t kIdNavPosllh = 0x02;
    static constexpr uint8_t kIdNavStatus = 0x03;
    static constexpr uint8_t kIdNavDop = 0x04;
    static constexpr uint8_t kIdAckNak = 0x00;
    static constexpr uint8_t kIdAckAck = 0x01;
    static constexpr uint8_t kIdCfgMsg = 0x01;
    static constexpr uint8_t kIdCfgRate = 0x08;

    static constexpr size_t kPosllhPayloadLength = 28;
    static constexpr size_t kStatusPayloadLength = 16;

    // NAV-POSLLH fields in protocol units (ms, 1e-7 degree, mm).
    struct Posllh {
        uint32_t iTOW = 0;
        int32_t lon = 0;
        int32_t lat = 0;
        int32_t height = 0;
        int32_t hMSL = 0;
        uint32_t hAcc = 0;
        uint32_t vAcc = 0;
    };
    // NAV-STATUS fields.
    struct Status {
        uint32_t iTOW = 0;
        uint8_t gpsFix = 0;
        uint8_t flags = 0;
        uint8_t fixStat = 0;
        uint8_t flags2 = 0;
        uint32_t ttff = 0;
        uint32_t msss = 0;
    };

    // The 8-bit Fletcher checksum over class, id, length and payload, as {CK_A, CK_B}.
    static std::vector<uint8_t> checksum(const uint8_t* bytes, size_t count);
    // A whole frame: sync bytes, class, id, little-endian length, payload, checksum.
    static std::vector<uint8_t> build(uint8_t messageClass, uint8_t id,
                                      const std::vector<uint8_t>& payload);

    static std::vector<uint8_t> posllhPayload(const Posllh& fields);
    static std::vector<uint8_t> statusPayload(const Status& fields);
    static std::vector<uint8_t> navPosllh(const Posllh& fields);
    static std::vector<uint8_t> navStatus(const Status& fields);
    static std::vector<uint8_t> ack(uint8_t ackedClass, uint8_t ackedId, bool accepted = true);

    static void putU16(std::vector<uint8_t>& out, uint16_t value);
    static void putU32(std::vector<uint8_t>& out, uint32_t value);
    static void putI32(std::vector<uint8_t>& out, int32_t value);
    static uint16_t getU16(const uint8_t* bytes);
    static uint32_t getU32(const uint8_t* bytes);
    static int32_t getI32(const uint8_t* bytes);
};

}  // namespace sim
