// What the satellite thread asks of a link to the u-blox receiver, whichever way the link
// clocks the receiver's bytes in: the one-byte link (Ublox) or the burst link (UbloxBurst).
// The start-up picks one; the thread's steps do not know which.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/common/UBXMessages.h"

class ReceiverLink {
  public:
    // The messages that can be waited for, by message key (class × 256 + id).
    enum message_t {
        NAV_POSLLH = UBXMessages::NAV_POSLLH_KEY,
        NAV_STATUS = UBXMessages::NAV_STATUS_KEY,
    };

    // Bytes clocked in per call before giving up: room for the 36-byte NAV-POSLLH frame among
    // whatever else the receiver sends, while a silent receiver costs a bounded time.
    static constexpr int kReadBudget = 512;

    virtual ~ReceiverLink() = default;

    // Sends CFG-RATE (ten solutions a second) and returns the transfer's result; negative on
    // failure. No acknowledgement is awaited.
    virtual int changeRate() = 0;
    // 1 when a sound UBX frame of any kind arrived within 512 bytes, else 0.
    virtual int testConnection() = 0;
    // 1 when a message of the wanted kind was decoded into data within 512 bytes, else 0.
    virtual int decodeSingleMessage(message_t msg, std::vector<double>& data) = 0;
    // The gpsFix and flags of the latest NAV-STATUS that any decoding call met on its way,
    // whatever it waited for; false before the first.
    virtual bool lastNavigationStatus(uint8_t& gpsFix, uint8_t& flags) const = 0;
};
