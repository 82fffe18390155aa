/*
 * Holds the log's number formatting to the exact text that the standard library produces. Floats
 * go through a fixed-notation stream and through the formatter at both precisions, and the two
 * texts must be equal; integers are compared with std::to_string. The values run from hand-picked
 * edge cases over powers of two to random bit patterns and rounding ties. Finally whole attitude
 * and control lines are compared with stream insertions, and the widest possible lines must fill
 * their buffers exactly.
 */
#include "flight/logging/LogLineFormatter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Slow builds (sanitizers, unoptimised, ARM under emulation) compare fewer random values.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__) || \
    defined(__arm__) || defined(__aarch64__)
constexpr int kSlowBuild = 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang announces sanitizers through __has_feature. The check is nested because a preprocessor
// without that macro could not parse the call, even behind a defined() in the same condition.
constexpr int kSlowBuild = 1;
#else
constexpr int kSlowBuild = 0;
#endif
#else
constexpr int kSlowBuild = 0;
#endif
// The number of random floats in each group; every one is formatted at both precisions, by the
// stream and by the formatter.
constexpr int kRandomPerKind = kSlowBuild ? 25000 : 500000;

// The index is the "which" used below: 0 for the attitude log's six decimals, 1 for the control
// log's four.
constexpr int kDecimals[] = {LogLineFormatter::kAttitudeDecimals,
                             LogLineFormatter::kControlDecimals};

// Copies the bits unchanged, so NaN payloads and signs can be chosen exactly; a cast would convert
// the number instead.
float fromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The logs' formatting before this formatter: a stream in fixed notation.
class StreamReference {
  public:
    StreamReference() {
        for (int i = 0; i < 2; ++i) {
            // Notation and precision stay set on a stream, so one stream for each precision can
            // serve all values.
            streams[i] << std::fixed << std::setprecision(kDecimals[i]);
        }
    }
    std::string format(float value, int which) {
        std::ostringstream& s = streams[which];
        // Empties the text only; the fixed notation and the precision set in the constructor
        // remain.
        s.str(std::string());
        s << value;
        return s.str();
    }

  private:
    std::ostringstream streams[2];
};

// The result of fixed() bounds the text, so no terminating zero is needed. The longest value,
// -FLT_MAX with six decimals, takes 47 characters: sign, 39 digits, point and decimals.
std::string formatted(float value, int decimals) {
    char text[64];
    return std::string(text, LogLineFormatter::fixed(text, value, decimals));
}

// Compares every value at both precisions; reports the first few that differ.
void expectSameAsStream(const std::vector<float>& values, const char* kind) {
    StreamReference reference;
    int failures = 0;
    for (float v : values) {
        for (int which = 0; which < 2; ++which) {
            const std::string want = reference.format(v, which);
            const std::string got = formatted(v, kDecimals[which]);
            // The count goes up for every difference, but only the first five are described, so a
            // broad failure does not flood the output. One value can count twice, once for each
            // precision.
            if (got != want && ++failures <= 5) {
                uint32_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                ADD_FAILURE() << kind << ": bits 0x" << std::hex << bits << std::dec << " with "
                              << kDecimals[which] << " decimals: stream " << want << ", formatter "
                              << got;
            }
        }
    }
    EXPECT_EQ(failures, 0) << kind << ": values that differ, of " << values.size();
}

TEST(LogLineFormatter, EdgeValuesAsTheStreamWritesThem) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        const char* six;   // what the log shows with 6 decimals
        const char* four;  // and with 4
    } cases[] = {
        {0.0f, "0.000000", "0.0000"},
        {-0.0f, "-0.000000", "-0.0000"},
        {-9.80665f, "-9.806650", "-9.8067"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
        {nan, "nan", "nan"},
        {-nan, "-nan", "-nan"},
        {fromBits(0x7FC12345u), "nan", "nan"},
        {fromBits(0xFF800001u), "-nan", "-nan"},
        // Ties at the last decimal go to the even digit; just beside them they do not.
        {0.0078125f, "0.007812", "0.0078"},
        {0.0234375f, "0.023438", "0.0234"},
        {0.03125f, "0.031250", "0.0312"},
        {0.09375f, "0.093750", "0.0938"},
        {std::nextafter(0.0078125f, 1.0f), "0.007813", "0.0078"},
        {std::nextafter(0.03125f, 1.0f), "0.031250", "0.0313"},
        {-0.03125f, "-0.031250", "-0.0312"},
        // Below half a unit of the last decimal: zero, with the sign kept.
        {-1e-9f, "-0.000000", "-0.0000"},
        {4.9999997e-7f, "0.000000", "0.0000"},
        {5.0000004e-7f, "0.000001", "0.0000"},
        {0.99999994f, "1.000000", "1.0000"},
        {999999.94f, "999999.937500", "999999.9375"},
        {16777216.0f, "16777216.000000", "16777216.0000"},
        {std::numeric_limits<float>::denorm_min(), "0.000000", "0.0000"},
        {FLT_MIN, "0.000000", "0.0000"},
        // Around 2^63, where whole floats leave 64-bit integers.
        {9223371487098961920.0f, "9223371487098961920.000000", "9223371487098961920.0000"},
        {9223372036854775808.0f, "9223372036854775808.000000", "9223372036854775808.0000"},
        {-18446744073709551616.0f, "-18446744073709551616.000000", "-18446744073709551616.0000"},
        {FLT_MAX, "340282346638528859811704183484516925440.000000",
         "340282346638528859811704183484516925440.0000"},
        {-FLT_MAX, "-340282346638528859811704183484516925440.000000",
         "-340282346638528859811704183484516925440.0000"},
    };
    StreamReference reference;
    std::vector<float> values;
    for (const Case& c : cases) {
        // The stream is the reference; the expected texts pin what it makes.
        EXPECT_EQ(reference.format(c.value, 0), c.six);
        EXPECT_EQ(reference.format(c.value, 1), c.four);
        EXPECT_EQ(formatted(c.value, 6), c.six);
        EXPECT_EQ(formatted(c.value, 4), c.four);
        // The edge values also go through the general comparison below, together with the powers
        // of two.
        values.push_back(c.value);
    }
    // Every power of two, both signs: each exponent's path.
    for (int e = -149; e <= 127; ++e) {
        // The exponents reach from -149, the smallest subnormal, to 127, the largest of a finite
        // float.
        values.push_back(std::ldexp(1.0f, e));
        values.push_back(-std::ldexp(1.0f, e));
        // The float just below the power has all its mantissa bits set when normal, and belongs to
        // the next lower exponent. Below 2^-149 this is zero.
        values.push_back(std::nextafter(std::ldexp(1.0f, e), 0.0f));
    }
    expectSameAsStream(values, "powers of two");
}

TEST(LogLineFormatter, MillionsOfRandomFloatsAsTheStreamWritesThem) {
    // A fixed seed draws the same values on each run with the same library, so a failure can be
    // repeated.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<uint32_t> anyBits;
    std::vector<float> values;
    values.reserve(kRandomPerKind);

    // Any bit pattern: every exponent, subnormals, NaN payloads, infinities.
    for (int i = 0; i < kRandomPerKind; ++i) {
        values.push_back(fromBits(anyBits(random)));
    }
    expectSameAsStream(values, "any bits");

    // What a flight logs: magnitudes from 2^-20 to 2^20 (angles, rates, fields, pressure, time).
    values.clear();
    // The exponent field of a float is stored with 127 added, so this draws fields from 107 to
    // 147.
    std::uniform_int_distribution<uint32_t> flightExponent(127 - 20, 127 + 20);
    for (int i = 0; i < kRandomPerKind; ++i) {
        // The mask keeps the random sign and the 23 mantissa bits and clears the exponent, which
        // is then set from the second draw. A field of 127, for example, gives a magnitude from 1
        // up to just under 2.
        const uint32_t bits = (anyBits(random) & 0x807FFFFFu) | (flightExponent(random) << 23);
        values.push_back(fromBits(bits));
    }
    expectSameAsStream(values, "flight magnitudes");

    // Next to the rounding boundary of the last decimal, and exactly on it: n + 1/2 units of
    // the sixth (or fourth) decimal, and the floats a few steps either side.
    values.clear();
    std::uniform_int_distribution<int64_t> units(0, 100000000);
    std::uniform_int_distribution<int> steps(-3, 3);
    for (int i = 0; i < kRandomPerKind / 2; ++i) {
        const double scale = i % 2 == 0 ? 1e6 : 1e4;
        // Computed in double and then rounded to the nearest float, which is rarely the boundary
        // itself. With 7812 units and a scale of 1e6 it is: 7812.5 / 1e6 = 0.0078125, which a
        // float holds exactly.
        float f = static_cast<float>((static_cast<double>(units(random)) + 0.5) / scale);
        // Moves f by |s| neighbouring floats, up for a positive s and down for a negative one,
        // while s counts towards zero. A draw of 0 leaves f in place.
        for (int s = steps(random); s != 0; s += s > 0 ? -1 : 1) {
            f = std::nextafter(f, s > 0 ? FLT_MAX : -FLT_MAX);
        }
        // The scale alternates with i % 2 and the sign with every second pair, so both signs occur
        // at both scales.
        values.push_back(i % 4 < 2 ? f : -f);
    }
    // The exact ties: an odd number over 2^7 (sixth decimal) or 2^5 (fourth).
    std::uniform_int_distribution<uint32_t> odd(0, (1u << 23) - 1);
    for (int i = 0; i < kRandomPerKind / 2; ++i) {
        // 2n + 1 stays below 2^24, so the float holds it exactly and ldexp only changes the
        // exponent. An odd number over 2^7 has seven decimals, the last a 5, as in 1/128 =
        // 0.0078125: halfway between two six-decimal texts. Over 2^5 it has five, as in 1/32 =
        // 0.03125.
        const float tie = std::ldexp(static_cast<float>(2 * odd(random) + 1), i % 2 == 0 ? -7 : -5);
        values.push_back(i % 4 < 2 ? tie : -tie);
    }
    expectSameAsStream(values, "rounding boundary");
}

TEST(LogLineFormatter, WholeNumbersAsTheStreamWritesThem) {
    // INT_MIN matters because its magnitude does not fit in an int, so a plain negation would
    // overflow.
    std::vector<int> values = {0,           1,           -1,        9,          10,      -10,
                               1090,        1499,        1500,      2100,       INT_MAX, INT_MIN,
                               INT_MAX - 1, INT_MIN + 1, 999999999, -1000000000};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    for (int i = 0; i < 10000; ++i) {
        values.push_back(any(random));
    }
    for (int v : values) {
        // The longest int, INT_MIN, takes 11 characters.
        char text[16];
        const std::string got(text, LogLineFormatter::whole(text, v));
        ASSERT_EQ(got, std::to_string(v));
    }
}

// Whole lines against the insertions the flight program made before.
TEST(LogLineFormatter, LinesAsTheProgramsStreamInsertionsWroteThem) {
    std::mt19937 random(3);
    std::uniform_int_distribution<uint32_t> anyBits;
    std::uniform_real_distribution<float> flight(-2000.0f, 2000.0f);
    std::uniform_int_distribution<int> pulse(-100, 3000);
    // Every fifth index gives arbitrary bits, so infinities, NaNs and huge values turn up in the
    // lines; the others stay within the flight range. Callers add the line number to the column,
    // so the arbitrary value moves to another column from line to line.
    auto value = [&](int i) { return i % 5 == 0 ? fromBits(anyBits(random)) : flight(random); };
    const int lines = kSlowBuild ? 200 : 5000;
    for (int line = 0; line < lines; ++line) {
        std::array<float, LogLineFormatter::kAttitudeColumns> attitude;
        for (size_t i = 0; i < attitude.size(); ++i) {
            attitude[i] = value(line + static_cast<int>(i));
        }
        std::ostringstream want;
        want << std::fixed << std::setprecision(6);
        for (size_t i = 0; i < attitude.size(); ++i) {
            // Tabs stand between columns only; the last value is followed directly by the newline.
            if (i != 0) {
                want << '\t';
            }
            want << attitude[i];
        }
        want << '\n';
        char text[LogLineFormatter::kAttitudeLineCapacity];
        const size_t n = LogLineFormatter::attitudeLine(attitude, text);
        // Checked before the string is built, which would otherwise read beyond the buffer.
        ASSERT_LE(n, sizeof text);
        ASSERT_EQ(std::string(text, n), want.str());

        // A braced list is evaluated from left to right, so the random draws fall in a fixed
        // order. The tenth value is INT_MIN about half the time, which puts the widest integer
        // among ordinary ones.
        const LogLineFormatter::ControlValues c{
            value(line),     pulse(random),
            pulse(random),   value(line + 1),
            value(line + 2), pulse(random),
            pulse(random),   pulse(random),
            pulse(random),   anyBits(random) % 2 ? INT_MIN : pulse(random),
            pulse(random),   pulse(random)};
        std::ostringstream control;
        // The precision affects the three floats only; the integers are inserted as they are.
        control << std::fixed << std::setprecision(4) << c.tsum << '\t' << c.throttle << '\t'
                << c.channel3 << '\t' << c.roll << '\t' << c.pitch << '\t' << c.channel0 << '\t'
                << c.channel5 << '\t' << c.channel1 << '\t' << c.modeSwitch << '\t'
                << c.rollCommandA << '\t' << c.rollCommandB << '\t' << c.pitchCommand << '\n';
        char controlText[LogLineFormatter::kControlLineCapacity];
        const size_t m = LogLineFormatter::controlLine(c, controlText);
        ASSERT_LE(m, sizeof controlText);
        ASSERT_EQ(std::string(controlText, m), control.str());
    }

    // The longest lines fit their capacity.
    std::array<float, LogLineFormatter::kAttitudeColumns> longest;
    // No float has a longer text than -FLT_MAX: 47 characters here, and a tab or newline after
    // each column.
    longest.fill(-FLT_MAX);
    char text[LogLineFormatter::kAttitudeLineCapacity];
    // Equality, not just a fit: the capacity must be exactly the longest line, so a changed column
    // or precision has to change the constant too.
    EXPECT_EQ(LogLineFormatter::attitudeLine(longest, text), sizeof text);
    const LogLineFormatter::ControlValues widest{-FLT_MAX, INT_MIN, INT_MIN, -FLT_MAX,
                                                 -FLT_MAX, INT_MIN, INT_MIN, INT_MIN,
                                                 INT_MIN,  INT_MIN, INT_MIN, INT_MIN};
    char controlText[LogLineFormatter::kControlLineCapacity];
    // Three floats of 45 characters and nine integers of 11, each with its tab or newline, make 3
    // * 46 + 9 * 12 = 246.
    EXPECT_EQ(LogLineFormatter::controlLine(widest, controlText), sizeof controlText);
}

}  // namespace
