// Sorts the bytes a scanner left outside its frames, in stream order: the receiver's idle
// 0xFF, NMEA sentences, frames too long for the scanner's buffer (which it drops after
// kPayloadLimit bytes and so never reports), and the rest. Holds at most one sentence's bytes
// while it cannot tell yet; whatever it is fed is bounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UBXFrameHeader.h"
#include "UBXReport.h"

class OutsideBytes {
  public:
    explicit OutsideBytes(UBXReport& report);

    // The next bytes outside frames, beginning at stream offset `offset`.
    void take(uint64_t offset, const unsigned char* bytes, size_t n);
    // A frame follows, or the input ends: what is still held is settled as it stands.
    void endGap();

  private:
    // NMEA 0183 allows 82 characters; some receivers' own sentences run longer.
    static constexpr size_t kLongestSentence = 128;

    enum class Verdict { kWait, kSentence, kTooLongHeader, kLoose };

    // Counts the leading bytes that can begin neither a sentence nor a frame.
    size_t countLoose(const unsigned char* bytes, size_t n);
    void push(unsigned char b);
    void settle(bool final);
    Verdict judge(bool final, size_t& length) const;
    void drop(size_t n);
    void inTooLong(unsigned char b);
    void endTooLong(UBXReport::TooLongEnd end);

    UBXReport& report;
    unsigned char held[kLongestSentence];
    size_t heldLength = 0;
    uint64_t heldOffset = 0;

    // The too-long frame being passed over: its header, bytes still due, running checksum.
    bool tooLong = false;
    UBXFrameHeader tooLongHeader;
    uint64_t tooLongPresent = 0;
    uint8_t ckA = 0;
    uint8_t ckB = 0;
};
