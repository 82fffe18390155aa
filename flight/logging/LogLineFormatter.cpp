#include "flight/logging/LogLineFormatter.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                     100000, 1000000, 10000000, 100000000, 1000000000};
constexpr int kMostDecimals = 9;

// Single precision: 23 stored fraction bits, 8 exponent bits biased by 127.
constexpr uint32_t kFractionBits = 0x7FFFFFu;
constexpr uint32_t kImplicitBit = 0x800000u;
constexpr uint32_t kSpecialExponent = 0xFFu;
// A float is significand × 2^(biased exponent − 150), or × 2^−149 when subnormal.
constexpr int kExponentOffset = 150;
constexpr int kSubnormalExponent = -149;
// A significand below 2^24 shifted by up to 39 stays below 2^63: larger floats take the long
// way.
constexpr int kLargestWholeShift = 39;
// A significand times 10^9 stays below 2^54, so a shift by 55 or more leaves less than half a
// unit of the last decimal: the value rounds to zero.
constexpr int kVanishingShift = 55;

char* digits(char* out, uint64_t value) {
    return std::to_chars(out, out + 20, value).ptr;
}

// Exactly count digits, with leading zeros.
char* paddedDigits(char* out, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

// NaN, infinities and floats of 2^63 and more, through the standard library's exact
// conversion; these are rare in a log.
char* longWay(char* out, float value, int decimals) {
    // A sign, the 39 digits of the largest float, the point and the decimals.
    const int longest = 1 + 39 + 1 + (decimals > 0 ? decimals : 0);
    return std::to_chars(out, out + longest, static_cast<double>(value), std::chars_format::fixed,
                         decimals)
        .ptr;
}

}  // namespace

char* LogLineFormatter::fixed(char* out, float value, int decimals) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const uint32_t biased = (bits >> 23) & kSpecialExponent;
    if (biased == kSpecialExponent || decimals < 0 || decimals > kMostDecimals) {
        return longWay(out, value, decimals);
    }
    const uint64_t significand =
        biased == 0 ? (bits & kFractionBits) : ((bits & kFractionBits) | kImplicitBit);
    const int exponent =
        biased == 0 ? kSubnormalExponent : static_cast<int>(biased) - kExponentOffset;

    uint64_t integer = 0;
    uint64_t fraction = 0;
    if (exponent >= 0) {
        if (exponent > kLargestWholeShift) {
            return longWay(out, value, decimals);
        }
        integer = significand << exponent;
    } else {
        // The value in units of the last decimal, rounded to nearest with ties to even as the
        // C library rounds: the scaled significand is exact, only the shift drops bits.
        const uint64_t scale = kPowersOfTen[decimals];
        const uint64_t scaled = significand * scale;
        const int shift = -exponent;
        uint64_t units = 0;
        if (shift < kVanishingShift) {
            units = scaled >> shift;
            const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
            const uint64_t half = uint64_t{1} << (shift - 1);
            if (rest > half || (rest == half && (units & 1) != 0)) {
                ++units;
            }
        }
        integer = units / scale;
        fraction = units % scale;
    }
    if (negative) {
        *out++ = '-';
    }
    out = digits(out, integer);
    if (decimals > 0) {
        *out++ = '.';
        out = paddedDigits(out, fraction, decimals);
    }
    return out;
}

char* LogLineFormatter::whole(char* out, int value) {
    return std::to_chars(out, out + kLongestInt, value).ptr;
}

size_t LogLineFormatter::attitudeLine(const std::array<float, kAttitudeColumns>& values,
                                      char* out) {
    char* p = out;
    for (size_t i = 0; i < values.size(); ++i) {
        p = fixed(p, values[i], kAttitudeDecimals);
        *p++ = i + 1 < values.size() ? '\t' : '\n';
    }
    return static_cast<size_t>(p - out);
}

size_t LogLineFormatter::controlLine(const ControlValues& v, char* out) {
    char* p = out;
    auto real = [&p](float value) {
        p = fixed(p, value, kControlDecimals);
        *p++ = '\t';
    };
    auto integer = [&p](int value) {
        p = whole(p, value);
        *p++ = '\t';
    };
    real(v.tsum);
    integer(v.throttle);
    integer(v.channel3);
    real(v.roll);
    real(v.pitch);
    integer(v.channel0);
    integer(v.channel5);
    integer(v.channel1);
    integer(v.modeSwitch);
    integer(v.rollCommandA);
    integer(v.rollCommandB);
    integer(v.pitchCommand);
    p[-1] = '\n';
    return static_cast<size_t>(p - out);
}
