/*
 * Sorts bytes into counts on the report, fed piece by piece through take() in stream order. A run
 * that can begin nothing is counted at once, a '$' or a first sync byte opens a held candidate,
 * and after a too-long header the bytes go to that frame's running checksum instead. After each
 * held byte settle() acts on what judge() says until the rest must wait or is used up. endGap()
 * has to come before the next frame is reported, so that no candidate reaches across a frame.
 */
#include "OutsideBytes.h"

#include <cstring>

namespace {

constexpr unsigned char kIdle = 0xFF;

bool printable(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// "$BODY*HH\r\n" (or \n alone), HH the exclusive or of BODY's bytes.
bool soundSentence(const unsigned char* s, size_t n) {
    size_t end = n - 1;  // the line feed
    if (end > 0 && s[end - 1] == '\r') {
        --end;
    }
    // The shortest line accepted is "$*00\n": end is 4 and the body is empty.
    if (end < 4 || s[end - 3] != '*') {
        return false;
    }
    const int high = hexDigit(s[end - 2]);
    const int low = hexDigit(s[end - 1]);
    if (high < 0 || low < 0) {
        return false;
    }
    unsigned sum = 0;
    // Starts after the '$' and stops before the '*': "$AB*03\n" gives 0x41 ^ 0x42 = 3, which
    // matches.
    for (size_t i = 1; i < end - 3; ++i) {
        sum ^= s[i];
    }
    return sum == static_cast<unsigned>(high * 16 + low);
}

}  // namespace

OutsideBytes::OutsideBytes(UBXReport& report) : report(report) {}

void OutsideBytes::take(uint64_t offset, const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n;) {
        if (tooLong) {
            inTooLong(bytes[i++]);
            continue;
        }
        if (heldLength == 0) {
            // Idle and junk are the bulk outside frames: a run that begins nothing is counted
            // at once.
            heldOffset = offset + i;
            const size_t run = countLoose(bytes + i, n - i);
            i += run;
            heldOffset += run;
            if (i == n) {
                break;
            }
        }
        push(bytes[i++]);
    }
}

size_t OutsideBytes::countLoose(const unsigned char* bytes, size_t n) {
    size_t idle = 0;
    size_t i = 0;
    for (; i < n && bytes[i] != '$' && bytes[i] != UBXScanner::kSyncChar1; ++i) {
        idle += bytes[i] == kIdle;
    }
    report.outside(UBXReport::Outside::kIdle, idle);
    report.outside(UBXReport::Outside::kOther, i - idle);
    return i;
}

void OutsideBytes::endGap() {
    settle(true);
    if (tooLong) {
        endTooLong(UBXReport::TooLongEnd::kCutShort);
    }
}

void OutsideBytes::push(unsigned char b) {
    // There is room for b: judge() does not wait on a full buffer, so settle(false) leaves at
    // least one place free.
    held[heldLength++] = b;
    settle(false);
}

// With final set, what would wait for more bytes is loose instead. length is written only when a
// line feed is found.
OutsideBytes::Verdict OutsideBytes::judge(bool final, size_t& length) const {
    const unsigned char first = held[0];
    if (first == '$') {
        for (size_t i = 1; i < heldLength; ++i) {
            if (held[i] == '\n') {
                length = i + 1;
                return soundSentence(held, length) ? Verdict::kSentence : Verdict::kLoose;
            }
            if (!printable(held[i]) && held[i] != '\r') {
                return Verdict::kLoose;
            }
        }
        // A sentence whose line feed is byte 128 has already returned above; 128 bytes without one
        // are given up.
        return final || heldLength == kLongestSentence ? Verdict::kLoose : Verdict::kWait;
    }
    if (first == UBXScanner::kSyncChar1) {
        if (heldLength >= 2 && held[1] != UBXScanner::kSyncChar2) {
            return Verdict::kLoose;
        }
        if (heldLength < UBXScanner::kHeaderLength) {
            return final ? Verdict::kLoose : Verdict::kWait;
        }
        // A header whose frame fits would have been framed; outside frames only one the
        // scanner dropped for its length means a frame.
        const uint32_t payload = held[4] | static_cast<uint32_t>(held[5]) << 8;
        // The length is little-endian: 0x10 then 0x27 means 10000.
        return payload > UBXScanner::kLongestPayload ? Verdict::kTooLongHeader : Verdict::kLoose;
    }
    return Verdict::kLoose;
}

// A loose verdict gives up one byte only, since a real beginning may follow it. "$A$B*42\n" fails
// as a whole, so '$' and 'A' count as other, and the six bytes "$B*42\n" are then a sentence.
void OutsideBytes::settle(bool final) {
    while (heldLength > 0 && !tooLong) {
        size_t length = 1;
        switch (judge(final, length)) {
            case Verdict::kWait:
                return;
            case Verdict::kSentence:
                report.outside(UBXReport::Outside::kNmea, length);
                report.nmeaSentence();
                drop(length);
                break;
            case Verdict::kTooLongHeader: {
                tooLong = true;
                tooLongHeader = UBXFrameHeader::at(heldOffset, held);
                tooLongPresent = 0;
                ckA = ckB = 0;
                // The header's bytes, and any held after it, belong to the frame.
                unsigned char rest[kLongestSentence];
                const size_t n = heldLength;
                std::memcpy(rest, held, n);
                // Emptied before the replay, so held bytes and a too-long frame do not exist side
                // by side.
                heldLength = 0;
                for (size_t i = 0; i < n; ++i) {
                    inTooLong(rest[i]);
                }
                break;
            }
            case Verdict::kLoose:
                report.outside(
                    held[0] == kIdle ? UBXReport::Outside::kIdle : UBXReport::Outside::kOther, 1);
                drop(1);
                break;
        }
    }
}

void OutsideBytes::drop(size_t n) {
    std::memmove(held, held + n, heldLength - n);
    heldLength -= n;
    heldOffset += n;
}

void OutsideBytes::inTooLong(unsigned char b) {
    const uint64_t at = tooLongPresent++;
    const uint64_t length = tooLongHeader.frameLength();
    // The checksum covers class, id, length and payload: all but sync and checksum bytes.
    if (at >= 2 && at < length - 2) {
        // Both sums wrap at 256. From zero, the bytes 1 and 2 give ckA 1 then 3, ckB 1 then 4.
        ckA = static_cast<uint8_t>(ckA + b);
        ckB = static_cast<uint8_t>(ckB + ckA);
    } else if (at == length - 2) {
        // The exclusive or leaves zero only if the received byte equals the computed one, so two
        // zeros at the end mean a good checksum.
        ckA = static_cast<uint8_t>(ckA ^ b);
    } else if (at == length - 1) {
        ckB = static_cast<uint8_t>(ckB ^ b);
        endTooLong(ckA == 0 && ckB == 0 ? UBXReport::TooLongEnd::kChecksumGood
                                        : UBXReport::TooLongEnd::kChecksumBad);
    }
}

void OutsideBytes::endTooLong(UBXReport::TooLongEnd end) {
    report.tooLong(tooLongHeader, tooLongPresent, end);
    tooLong = false;
    heldOffset = tooLongHeader.offset + tooLongPresent;
}
