/*
 * Walks one datagram and stops at each frame whose checksum holds. The caller runs begin(), then
 * next() until it returns false, reading the accessors in between; their pointers lead into the
 * caller's bytes. next() moves the cursor by what frameAt() finds, and the broken count runs on
 * across datagrams.
 */
#include "flight/telemetry/MavlinkParser.h"

MavlinkParser::MavlinkParser(CrcExtraOf crcExtraOf) : extraOf(crcExtraOf) {}

void MavlinkParser::begin(const uint8_t* data, size_t length) {
    bytes = data;
    // Null data counts as an empty datagram, whatever the length.
    size = data != nullptr ? length : 0;
    cursor = 0;
    brokenHere = false;
}

bool MavlinkParser::next() {
    while (cursor < size) {
        const uint8_t start = bytes[cursor];
        size_t frameLength = 0;
        const Outcome outcome = start == MavlinkFrame::kStartV2 || start == MavlinkFrame::kStartV1
                                    ? frameAt(cursor, frameLength)
                                    : Outcome::NotAFrame;
        if (outcome == Outcome::Sound) {
            cursor += frameLength;
            return true;
        }
        // Three stray bytes before a sound frame fail three times but count once; begin() clears
        // the flag.
        if (outcome == Outcome::NotAFrame && !brokenHere) {
            brokenHere = true;
            ++broken;
        }
        // A frame that fails its checksum may have been a stray start byte: look for the next
        // one inside it.
        cursor += outcome == Outcome::Skip ? frameLength : 1;
    }
    return false;
}

MavlinkParser::Outcome MavlinkParser::frameAt(size_t at, size_t& frameLength) {
    const size_t left = size - at;
    const uint8_t* f = bytes + at;
    const bool v2 = f[0] == MavlinkFrame::kStartV2;
    const size_t header = v2 ? MavlinkFrame::kHeaderLengthV2 : MavlinkFrame::kHeaderLengthV1;
    // Makes the header bytes read below lie inside the datagram; the full length is tested once it
    // is known.
    if (left < header + MavlinkFrame::kChecksumLength) {
        return Outcome::NotAFrame;
    }
    const size_t length = f[1];
    uint32_t messageId = 0;
    bool signature = false;
    if (v2) {
        if ((f[2] & ~MavlinkFrame::kIncompatSigned) != 0) {
            return Outcome::NotAFrame;  // an unknown flag would change the frame's layout
        }
        signature = (f[2] & MavlinkFrame::kIncompatSigned) != 0;
        frameLength = header + length + MavlinkFrame::kChecksumLength +
                      (signature ? MavlinkFrame::kSignatureLength : 0);
        // The id is three bytes, lowest first: 44, 1, 0 gives 300.
        messageId = static_cast<uint32_t>(f[7]) | (static_cast<uint32_t>(f[8]) << 8) |
                    (static_cast<uint32_t>(f[9]) << 16);
    } else {
        frameLength = header + length + MavlinkFrame::kChecksumLength;
        messageId = f[5];
    }
    if (frameLength > left) {
        return Outcome::NotAFrame;
    }
    const int extra = extraOf != nullptr ? extraOf(messageId) : -1;
    if (extra < 0) {
        return Outcome::Skip;
    }
    // The sum leaves out the start byte and any signature, and takes in the extra last.
    uint16_t sum = MavlinkFrame::crc(f + 1, header - 1 + length);
    sum = MavlinkFrame::crcAccumulate(static_cast<uint8_t>(extra), sum);
    const size_t checksumAt = header + length;
    const uint16_t received =
        static_cast<uint16_t>(f[checksumAt] | (static_cast<uint16_t>(f[checksumAt + 1]) << 8));
    if (sum != received) {
        return Outcome::NotAFrame;
    }
    // Set only after every test has passed, so a failed try leaves the previous frame's values
    // standing.
    id = messageId;
    system = v2 ? f[5] : f[3];
    component = v2 ? f[6] : f[4];
    body = f + header;
    bodyLength = length;
    frameStart = f;
    wholeLength = frameLength;
    signedFrame = signature;
    return Outcome::Sound;
}
