// Builds UBX frames with their checksums, for the emulated receiver, tests, the benchmark and
// the fuzz corpus. Written apart from the driver's scanner and parser so that a fault there
// cannot hide behind the same fault here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/common/UBXMessages.h"

namespace sim {

class UbxFrame {
  public:
    static constexpr uint8_t kSync1 = UBXMessages::SYNC_CHAR_1;
    static constexpr uint8_t kSync2 = UBXMessages::SYNC_CHAR_2;
    static constexpr uint8_t kClassNav = UBXMessages::cls(UBXMessages::Class::NAV);
    static constexpr uint8_t kClassAck = UBXMessages::cls(UBXMessages::Class::ACK);
    static constexpr uint8_t kClassCfg = UBXMessages::cls(UBXMessages::Class::CFG);
    static constexpr uint8_t kClassTim = UBXMessages::cls(UBXMessages::Class::TIM);
    static constexpr uint8_t kIdNavPosllh = UBXMessages::NAV_POSLLH;
    static constexpr uint8_t kIdNavStatus = UBXMessages::NAV_STATUS;
    static constexpr uint8_t kIdNavDop = UBXMessages::NAV_DOP;
    static constexpr uint8_t kIdNavVelned = UBXMessages::NAV_VELNED;
    static constexpr uint8_t kIdAckNak = UBXMessages::ACK_NAK;
    static constexpr uint8_t kIdAckAck = UBXMessages::ACK_ACK;
    static constexpr uint8_t kIdCfgMsg = UBXMessages::CFG_MSG;
    static constexpr uint8_t kIdCfgRate = UBXMessages::CFG_RATE;
    static constexpr uint8_t kIdTimTp = UBXMessages::TIM_TP;
    static constexpr size_t kPosllhPayloadLength = UBXMessages::NAV_POSLLH_PAYLOAD;
    static constexpr size_t kStatusPayloadLength = UBXMessages::NAV_STATUS_PAYLOAD;
    static constexpr size_t kVelnedPayloadLength = UBXMessages::NAV_VELNED_PAYLOAD;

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

    // NAV-VELNED fields in protocol units (ms, cm/s, 1e-5 degree).
    struct Velned {
        uint32_t iTOW = 0;
        int32_t velN = 0;
        int32_t velE = 0;
        int32_t velD = 0;
        uint32_t speed = 0;   // three-dimensional
        uint32_t gSpeed = 0;  // over ground
        int32_t heading = 0;  // of motion, 0 to 360 degrees
        uint32_t sAcc = 0;
        uint32_t cAcc = 0;
    };

    // The 8-bit Fletcher checksum over class, id, length and payload, as {CK_A, CK_B}.
    static std::vector<uint8_t> checksum(const uint8_t* bytes, size_t count);
    // A whole frame: sync bytes, class, id, little-endian length, payload, checksum.
    static std::vector<uint8_t> build(uint8_t messageClass, uint8_t id,
                                      const std::vector<uint8_t>& payload);

    static std::vector<uint8_t> posllhPayload(const Posllh& fields);
    static std::vector<uint8_t> statusPayload(const Status& fields);
    static std::vector<uint8_t> velnedPayload(const Velned& fields);
    static std::vector<uint8_t> navPosllh(const Posllh& fields);
    static std::vector<uint8_t> navStatus(const Status& fields);
    static std::vector<uint8_t> navVelned(const Velned& fields);
    static std::vector<uint8_t> ack(uint8_t ackedClass, uint8_t ackedId, bool accepted = true);

    static void putU16(std::vector<uint8_t>& out, uint16_t value);
    static void putU32(std::vector<uint8_t>& out, uint32_t value);
    static void putI32(std::vector<uint8_t>& out, int32_t value);
    static uint16_t getU16(const uint8_t* bytes);
    static uint32_t getU32(const uint8_t* bytes);
    static int32_t getI32(const uint8_t* bytes);
};

}  // namespace sim
