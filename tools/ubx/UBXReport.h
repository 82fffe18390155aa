// What halvane-ubx prints: one line per frame as the stream goes by, and the summary at the
// end. Every byte of the stream is counted once, in a frame or in one kind of outside bytes.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "UBXFrameHeader.h"

class UBXReport {
  public:
    // Bytes that lie in no frame the scanner completed.
    enum class Outside { kIdle, kNmea, kTooLong, kCutShort, kOther };
    // How a frame too long for the scanner's buffer ended.
    enum class TooLongEnd { kChecksumGood, kChecksumBad, kCutShort };

    explicit UBXReport(std::ostream& out);

    // No frame lines, only the summary.
    void summaryOnly() { lines = false; }
    // Frame lines only for these messages; the summary still counts them all.
    void only(const std::set<uint16_t>& keys) { shown = keys; }

    // A frame the scanner completed. decodedKey is what the parser decoded into values
    // (NAV-POSLLH or NAV-STATUS), or 0.
    void frame(const UBXFrameHeader& h, bool sound, uint16_t decodedKey,
               const std::vector<double>& values);
    // A frame that ended after `present` of its bytes: the next frame began inside it, or the
    // input ended.
    void cutShort(const UBXFrameHeader& h, uint64_t present, bool byEnd);
    // A frame longer than the scanner's buffer holds, which the scanner dropped.
    void tooLong(const UBXFrameHeader& h, uint64_t present, TooLongEnd end);
    void outside(Outside kind, uint64_t bytes);
    void nmeaSentence() { ++sentences; }

    void summary(uint64_t bytesRead);
    // Frames whose checksum held: none means the input held nothing the receiver link uses.
    uint64_t soundFrameCount() const { return soundFrames; }

  private:
    struct Count {
        uint64_t sound = 0;
        uint64_t bad = 0;
        uint64_t cut = 0;
        uint64_t tooLong = 0;
    };

    bool showing(uint16_t key) const;
    void start(const UBXFrameHeader& h);

    std::ostream& out;
    bool lines = true;
    std::set<uint16_t> shown;
    std::map<uint16_t, Count> byMessage;
    uint64_t frames = 0;
    uint64_t soundFrames = 0;
    uint64_t frameBytes = 0;
    uint64_t outsideBytes[5] = {};
    uint64_t cutFrames = 0;
    uint64_t tooLongFrames = 0;
    uint64_t sentences = 0;
};
