// Checks a complete UBX frame lying in a scanner's buffer and decodes the two navigation
// messages the system uses. The frame is read in place; decoded values are the raw protocol
// integers as doubles, scaling is the caller's business.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/common/UBXMessages.h"
#include "drivers/common/UBXScanner.h"

class UBXParser {
  public:
    // Message keys, class × 256 + id.
    static constexpr uint16_t kNavPosllh = UBXMessages::NAV_POSLLH_KEY;
    static constexpr uint16_t kNavStatus = UBXMessages::NAV_STATUS_KEY;

    // The scanner stays the caller's; it must outlive the parser.
    explicit UBXParser(UBXScanner* ubx_scanner);

    // Takes the scanner's message length and position: the frame ends at the position.
    void updateMessageData() {
        length = scanner->getMessageLength();
        position = scanner->getPosition();
    }
    // 1 when the frame has both sync bytes and a matching checksum, else 0.
    int checkMessage();
    // The message key when a sound NAV-POSLLH or NAV-STATUS frame was decoded into data,
    // else 0 with data untouched.
    uint16_t decodeMessage(std::vector<double>& data);

  private:
    // After updateMessageData(): the first byte of the frame in the buffer when a whole frame
    // with both sync bytes and a matching checksum lies there, else null.
    const unsigned char* soundFrame();

    UBXScanner* scanner;
    unsigned char* message;
    uint32_t length;
    uint32_t position;
};
