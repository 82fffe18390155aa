// The u-blox UBX protocol's framing bytes, message classes and ids, and the payload lengths of
// the messages this system sends, receives or emulates, as the protocol description gives
// them. A message key is class × 256 + id.
#pragma once

#include <cstddef>
#include <cstdint>

namespace UBXMessages {

constexpr uint8_t SYNC_CHAR_1 = 0xB5;
constexpr uint8_t SYNC_CHAR_2 = 0x62;

enum class Class : uint8_t {
    NAV = 0x01,
    ACK = 0x05,
    CFG = 0x06,
    TIM = 0x0D,
};

constexpr uint8_t cls(Class c) {
    return static_cast<uint8_t>(c);
}

// Ids within their class.
constexpr uint8_t NAV_POSLLH = 0x02;
constexpr uint8_t NAV_STATUS = 0x03;
constexpr uint8_t NAV_DOP = 0x04;
constexpr uint8_t NAV_VELNED = 0x12;
constexpr uint8_t ACK_NAK = 0x00;
constexpr uint8_t ACK_ACK = 0x01;
constexpr uint8_t CFG_MSG = 0x01;
constexpr uint8_t CFG_RATE = 0x08;
constexpr uint8_t TIM_TP = 0x01;

constexpr uint16_t key(Class c, uint8_t id) {
    return static_cast<uint16_t>(cls(c) << 8 | id);
}
constexpr uint16_t NAV_POSLLH_KEY = key(Class::NAV, NAV_POSLLH);
constexpr uint16_t NAV_STATUS_KEY = key(Class::NAV, NAV_STATUS);

constexpr size_t NAV_POSLLH_PAYLOAD = 28;
constexpr size_t NAV_STATUS_PAYLOAD = 16;
constexpr size_t NAV_DOP_PAYLOAD = 18;
constexpr size_t NAV_VELNED_PAYLOAD = 36;
constexpr size_t TIM_TP_PAYLOAD = 16;

// The configuration the receiver links send, whole frames with their checksums.
// CFG-MSG (class 0x06, id 0x01), payload: class and id of the message configured, then its
// rate: once per navigation solution on the port the request came over.
inline constexpr unsigned char CFG_MSG_ENABLE_NAV_POSLLH[] = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00,
                                                              0x01, 0x02, 0x01, 0x0E, 0x47};
inline constexpr unsigned char CFG_MSG_ENABLE_NAV_STATUS[] = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00,
                                                              0x01, 0x03, 0x01, 0x0F, 0x49};
// CFG-RATE (class 0x06, id 0x08), payload: measRate 100 ms, navRate 1 solution per
// measurement, timeRef GPS time.
inline constexpr unsigned char CFG_RATE_10HZ[] = {0xB5, 0x62, 0x06, 0x08, 0x06, 0x00, 0x64,
                                                  0x00, 0x01, 0x00, 0x01, 0x00, 0x7A, 0x12};

}  // namespace UBXMessages
