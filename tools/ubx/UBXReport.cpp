/*
 * Prints the line for each frame shown and keeps the counters behind the closing summary. frame(),
 * cutShort() and tooLong() count first and ask showing() afterwards, so a filter changes the lines
 * but not the totals. The bytes of cut and too-long frames go through outside() and stay out of
 * the frame bytes. summary() only reads the counters, so it belongs after the last report.
 */
#include "UBXReport.h"

#include <cstdio>

#include "UBXNames.h"
#include "drivers/common/UBXParser.h"

namespace {

// NAV-POSLLH in the parser's order: iTOW, lon, lat, height, hMSL, hAcc, vAcc.
constexpr size_t kPosllhValues = 7;
// NAV-STATUS: gpsFix, flags.
constexpr size_t kStatusValues = 2;

// gpsFix as the protocol names its values.
const char* fixName(unsigned fix) {
    static const char* const names[] = {"no fix", "dead reckoning only",  "2D fix",
                                        "3D fix", "GPS + dead reckoning", "time only"};
    // The value is the index: 3 gives "3D fix", and 6 or more is past the table.
    return fix < sizeof names / sizeof names[0] ? names[fix] : "reserved";
}

// The flags' named bits in brackets.
void writeFlagNames(std::ostream& out, unsigned flags) {
    static const char* const names[] = {"gpsFixOk", "diffSoln", "wknSet", "towSet"};
    const char* separator = " (";
    for (unsigned bit = 0; bit < 4; ++bit) {
        // The shift binds before the &. Flags 0x0D have bits 0, 2 and 3 set and print " (gpsFixOk
        // wknSet towSet)".
        if (flags & 1u << bit) {
            out << separator << names[bit];
            separator = " ";
        }
    }
    // Tests the same four bits as the loop, so the bracket is closed only if a name opened it.
    out << (flags & 0x0Fu ? ")" : " (none)");
}

// Written straight to the stream: a line costs no allocation.
void writeDecoded(std::ostream& out, uint16_t key, const std::vector<double>& v) {
    char text[160];
    // The size test guards the indexes below. Longitude comes first in v but latitude is printed
    // first; a raw latitude of 473000000 prints as 47.3000000deg. Any other key or number of
    // values adds nothing to the line.
    if (key == UBXParser::kNavPosllh && v.size() == kPosllhValues) {
        // Degrees in 1e-7, lengths in mm, as the receiver sends them.
        std::snprintf(text, sizeof text,
                      " iTOW=%.0fms lat=%.7fdeg lon=%.7fdeg height=%.3fm hMSL=%.3fm hAcc=%.3fm "
                      "vAcc=%.3fm",
                      v[0], v[2] * 1e-7, v[1] * 1e-7, v[3] * 1e-3, v[4] * 1e-3, v[5] * 1e-3,
                      v[6] * 1e-3);
        out << text;
    } else if (key == UBXParser::kNavStatus && v.size() == kStatusValues) {
        const unsigned fix = static_cast<unsigned>(v[0]);
        const unsigned flags = static_cast<unsigned>(v[1]);
        std::snprintf(text, sizeof text, " gpsFix=%u (%s) flags=0x%02x", fix, fixName(fix), flags);
        out << text;
        writeFlagNames(out, flags);
    }
}

}  // namespace

UBXReport::UBXReport(std::ostream& out) : out(out) {}

bool UBXReport::showing(uint16_t key) const {
    // An empty set means no filter, not no lines; summaryOnly() overrides any set.
    return lines && (shown.empty() || shown.count(key) != 0);
}

// Leaves the line open: the caller adds the ending and the line feed.
void UBXReport::start(const UBXFrameHeader& h) {
    out << h.offset << ' ' << ubxMessageName(h.key()) << " len=" << h.payload;
}

void UBXReport::frame(const UBXFrameHeader& h, bool sound, uint16_t decodedKey,
                      const std::vector<double>& values) {
    ++frames;
    frameBytes += h.frameLength();
    // The first frame of a message creates its entry with all counts at zero.
    Count& count = byMessage[h.key()];
    if (sound) {
        ++soundFrames;
        ++count.sound;
    } else {
        ++count.bad;
    }
    if (showing(h.key())) {
        start(h);
        out << (sound ? " checksum=good" : " checksum=bad");
        if (sound) {
            writeDecoded(out, decodedKey, values);
        }
        out << '\n';
    }
}

void UBXReport::cutShort(const UBXFrameHeader& h, uint64_t present, bool byEnd) {
    ++cutFrames;
    ++byMessage[h.key()].cut;
    // Only the bytes that came are counted, not the length the header promised.
    outside(Outside::kCutShort, present);
    if (showing(h.key())) {
        start(h);
        out << " cut short: " << present << " of " << h.frameLength() << " bytes, then "
            << (byEnd ? "the end of the input" : "a frame") << '\n';
    }
}

void UBXReport::tooLong(const UBXFrameHeader& h, uint64_t present, TooLongEnd end) {
    ++tooLongFrames;
    ++byMessage[h.key()].tooLong;
    outside(Outside::kTooLong, present);
    if (showing(h.key())) {
        start(h);
        out << " too long for the receiver's buffer, dropped";
        // With either checksum ending the whole frame has passed, so the byte counts are worth
        // printing only here.
        if (end == TooLongEnd::kCutShort) {
            out << " (cut short: " << present << " of " << h.frameLength() << " bytes)\n";
        } else {
            out << (end == TooLongEnd::kChecksumGood ? " (checksum=good)\n" : " (checksum=bad)\n");
        }
    }
}

void UBXReport::outside(Outside kind, uint64_t bytes) {
    // The enumerator is the index, so a new kind of outside bytes needs a larger outsideBytes.
    outsideBytes[static_cast<int>(kind)] += bytes;
}

void UBXReport::summary(uint64_t bytesRead) {
    auto bytesOf = [this](Outside kind) { return outsideBytes[static_cast<int>(kind)]; };
    uint64_t outsideTotal = 0;
    for (uint64_t b : outsideBytes) {
        outsideTotal += b;
    }
    out << "summary\n"
        << "bytes " << bytesRead << '\n'
        << "frames " << frames << " (" << frameBytes << " bytes): " << soundFrames << " sound, "
        << frames - soundFrames << " bad checksum\n";
    // The map runs in key order, with the class in the high byte, so messages of one class stand
    // together. Cut and too-long frames appear in these rows but not in the frame total above.
    for (const auto& [key, c] : byMessage) {
        out << "  " << ubxMessageName(key) << ": " << c.sound << " sound, " << c.bad
            << " bad checksum, " << c.cut << " cut short, " << c.tooLong << " too long\n";
    }
    out << "outside frames " << outsideTotal << " bytes\n"
        << "  idle " << bytesOf(Outside::kIdle) << '\n'
        << "  NMEA " << bytesOf(Outside::kNmea) << " in " << sentences << " sentences\n"
        << "  too long " << bytesOf(Outside::kTooLong) << " in " << tooLongFrames << " frames\n"
        << "  cut short " << bytesOf(Outside::kCutShort) << " in " << cutFrames << " frames\n"
        << "  other " << bytesOf(Outside::kOther) << '\n';
}
