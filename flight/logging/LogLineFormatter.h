// The bytes of one attitude-log line and one control-log line, made from the values alone:
// floats in fixed notation (6 decimals in the attitude log, 4 in the control log), whole
// numbers in plain decimal, one tab between values, a newline at the end. The lines are the
// ones an iostream with std::fixed and setprecision makes of the same values, byte for byte,
// -0, NaN, infinities and the largest floats included; they cost a few integer operations
// per digit instead of a locale-aware stream insertion per value.
#pragma once

#include <array>
#include <cstddef>

#include "flight/logging/RunFileLayout.h"

class LogLineFormatter {
  public:
    static constexpr size_t kAttitudeColumns = kAttitudeLogColumns;
    static constexpr int kAttitudeDecimals = kAttitudeLogDecimals;
    static constexpr int kControlDecimals = kControlLogDecimals;

    // The longest float in fixed notation: a sign, the 39 digits of the largest float, the
    // point and the decimals.
    static constexpr size_t kLongestAttitudeValue = 1 + 39 + 1 + kAttitudeDecimals;
    static constexpr size_t kLongestControlValue = 1 + 39 + 1 + kControlDecimals;
    static constexpr size_t kLongestInt = 11;  // "-2147483648"
    // Room for any line, the newline included.
    static constexpr size_t kAttitudeLineCapacity = kAttitudeColumns * (kLongestAttitudeValue + 1);
    static constexpr size_t kControlLineCapacity =
        3 * (kLongestControlValue + 1) + 9 * (kLongestInt + 1);

    // The control log's columns, in order.
    struct ControlValues {
        float tsum;
        int throttle;
        int channel3;
        float roll;
        float pitch;
        int channel0;
        int channel5;
        int channel1;
        int modeSwitch;
        int rollCommandA;
        int rollCommandB;
        int pitchCommand;
    };

    // Each writes a whole line to out, which holds at least the capacity above, and returns
    // its length.
    static size_t attitudeLine(const std::array<float, kAttitudeColumns>& values, char* out);
    static size_t controlLine(const ControlValues& values, char* out);

    // One float in fixed notation with 0 to 9 decimals, as printf's "%.*f" makes it of the
    // float widened to double; returns the end of what it wrote.
    static char* fixed(char* out, float value, int decimals);
    static char* whole(char* out, int value);
};
