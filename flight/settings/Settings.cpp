/*
 * Turns text into the one settings value the program reads. A table of rows pairs each key with
 * functions that read, show and number its value, and applySetting uses it for all three sources.
 * loadSettings starts from the defaults and applies the baseline, the file and the overrides in
 * that order, so a later source wins, then publishes the result through an atomic pointer that
 * settings() follows. Unusable input is reported and leaves the value before it. Baselines and
 * overrides have to be given before the load that is to use them.
 */
#include "flight/settings/Settings.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>

#include "flight/logging/RunFiles.h"

namespace {

// A settings file is a few dozen lines; anything much larger is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
// A line of 1024 bytes still passes. A longer one is skipped whole and not cut, so no setting is
// taken from the front part of a value.
constexpr std::size_t kMaxLineBytes = 1024;
// How much of an unusable value a message quotes.
constexpr std::size_t kMaxQuotedBytes = 40;

// One key of the table: how it reads a value into the settings and shows the value in force.
struct Row {
    // Has to be unique in the table, since findRow returns the first match and a second row of the
    // same key would not be reached.
    std::string key;
    // Empty on the telemetry row, whose value has no number either.
    std::string paramId;
    // Fixed when the table is built: it tells the default, not the value in force.
    std::string defaultText;
    std::string rangeText;
    std::string meaning;
    // Takes `value` into `settings`, or returns what is wrong with it.
    std::string (*apply)(Settings& settings, int index, const std::string& value);
    // Gives the value as text that the row's own apply accepts, except that real numbers are
    // rounded to six significant digits.
    std::string (*show)(const Settings& settings, int index);
    double (*number)(const Settings& settings, int index);  // nullptr: not numeric
    int index;  // the output channel, for the per-output rows
};

// Puts text from outside into a message without letting its bytes act on the terminal: control
// characters, quotes, backslashes and bytes from 0x7f up appear as \xNN. A two-byte UTF-8 letter
// therefore shows as two escapes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    std::size_t shown = 0;
    for (unsigned char c : text) {
        // The limit counts bytes read, not characters written, so 40 escaped bytes make 160
        // characters. The test comes before the byte is added: a text of exactly 40 bytes gets no
        // dots, a 41st byte brings them.
        if (shown == kMaxQuotedBytes) {
            out += "...";
            break;
        }
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        ++shown;
    }
    return out + "\"";
}

// %g keeps six significant digits and drops trailing zeros: 1000.0 shows as 1000 and 0.0001 as
// 0.0001, while 1234567 would show as 1.23457e+06.
std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// An optional sign and decimal digits, nothing else: no hexadecimal, no exponent, no blank.
bool isPlainDecimal(const std::string& value) {
    // The sign counts as one character before the digits, so "+5" passes, while "-" alone fails
    // because its size, 1, is not above 1. An empty value fails likewise with 0 against 0.
    const std::size_t digitsFrom = !value.empty() && (value[0] == '+' || value[0] == '-') ? 1 : 0;
    return value.size() > digitsFrom &&
           value.find_first_not_of("0123456789", digitsFrom) == std::string::npos;
}

// A whole decimal number within [min, max], or the reason it is not one.
std::string readInteger(const std::string& value, long min, long max, int& out) {
    if (!isPlainDecimal(value)) {
        return quoted(value) + " is not a whole number";
    }
    // strtol sets errno on failure and does not clear it on success, so an old ERANGE would
    // otherwise condemn a good number.
    errno = 0;
    char* end = nullptr;
    // Base 10 is given outright, so a leading zero does not mean octal: "010" reads as 10.
    long parsed = std::strtol(value.c_str(), &end, 10);
    // The digits were checked above, so what this still catches is a number too long for a long,
    // such as thirty nines.
    if (*end != '\0' || errno == ERANGE) {
        return quoted(value) + " is not a whole number";
    }
    if (parsed < min || parsed > max) {
        return quoted(value) + " is out of range " + std::to_string(min) + " to " +
               std::to_string(max);
    }
    // The cast loses nothing as long as the caller's bounds fit an int, as all those in this file
    // do. On the error paths above, out is left untouched.
    out = static_cast<int>(parsed);
    return "";
}

// Reads a finite real number within [min, max], or returns the reason it is not one and leaves out
// untouched. Unlike readInteger it takes whatever strtod takes, so "1e2" is 100.
std::string readReal(const std::string& value, double min, double max, double& out) {
    errno = 0;
    char* end = nullptr;
    double parsed = std::strtod(value.c_str(), &end);
    // strtod skips leading blanks and accepts "inf" and "nan", so both are refused here. A NaN has
    // to be stopped before the range test, because it compares false with both bounds and would
    // pass as in range.
    if (value.empty() || *end != '\0' || errno == ERANGE ||
        std::isspace(static_cast<unsigned char>(value[0])) || !std::isfinite(parsed)) {
        return quoted(value) + " is not a number";
    }
    if (parsed < min || parsed > max) {
        return quoted(value) + " is out of range " + formatNumber(min) + " to " + formatNumber(max);
    }
    out = parsed;
    return "";
}

// off, or udp:HOST:PORT with HOST a name, a dotted address or a bracketed IPv6 address.
std::string readTelemetryTarget(Settings& settings, int, const std::string& value) {
    if (value == "off") {
        // The host and port are cleared as well, so a target from an earlier source does not
        // linger behind the switched-off flag.
        settings.telemetryEnabled = false;
        settings.telemetryHost.clear();
        settings.telemetryPort = 0;
        return "";
    }
    const std::string scheme = "udp:";
    // The last colon divides host from port, because a bracketed IPv6 address has colons of its
    // own.
    std::string::size_type colon = value.rfind(':');
    // With no host given, as in "udp:5000", the last colon is the scheme's own at index 3, below
    // the scheme's size of 4, and the value is refused before the substring below could get a
    // negative length.
    if (value.compare(0, scheme.size(), scheme) != 0 || colon < scheme.size()) {
        return quoted(value) + " is neither off nor udp:HOST:PORT";
    }
    // For "udp:name:5000" the last colon is at index 8, so the host starts at 4 and is 8 - 4 = 4
    // characters long.
    std::string host = value.substr(scheme.size(), colon - scheme.size());
    // The brackets are taken off here and put back by showTelemetryTarget. "[]" has a size of only
    // 2, so it goes to the other branch and is refused there, where brackets are not allowed. An
    // IPv6 address without brackets fails there too, on its colons. Only the characters are
    // checked: the name is not looked up.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
            return quoted(value) + " has no usable host";
        }
    } else if (host.empty() ||
               host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789.-") != std::string::npos) {
        return quoted(value) + " has no usable host";
    }
    int port = 0;
    std::string problem = readInteger(value.substr(colon + 1), 1, 65535, port);
    if (!problem.empty()) {
        return quoted(value) + " has no usable port (1 to 65535)";
    }
    // Written only once host and port have both passed, so the three fields change together.
    settings.telemetryEnabled = true;
    settings.telemetryHost = host;
    settings.telemetryPort = port;
    return "";
}

std::string showTelemetryTarget(const Settings& settings, int) {
    if (!settings.telemetryEnabled) {
        return "off";
    }
    // Of the hosts the reader accepts, only an IPv6 address can hold a colon, so a colon tells
    // that the brackets must be restored for the text to be readable again.
    bool ipv6 = settings.telemetryHost.find(':') != std::string::npos;
    return "udp:" + (ipv6 ? "[" + settings.telemetryHost + "]" : settings.telemetryHost) + ":" +
           std::to_string(settings.telemetryPort);
}

// The word has to match exactly, in lower case; anything else leaves the mode as it was.
std::string readEstimator(Settings& settings, int, const std::string& value) {
    if (value == "described") {
        settings.estimator = EstimatorMode::Described;
    } else if (value == "aided") {
        settings.estimator = EstimatorMode::Aided;
    } else {
        return quoted(value) + " is neither described nor aided";
    }
    return "";
}

std::string showEstimator(const Settings& settings, int) {
    return settings.estimator == EstimatorMode::Aided ? "aided" : "described";
}

// These numbers are the ones the row's meaning promises to a ground station, so a new mode needs
// its own number here and a word in both functions above.
double estimatorNumber(const Settings& settings, int) {
    return settings.estimator == EstimatorMode::Aided ? 1 : 0;
}

std::string readReceiverLink(Settings& settings, int, const std::string& value) {
    if (value == "described") {
        settings.receiverLink = ReceiverLinkMode::Described;
    } else if (value == "burst") {
        settings.receiverLink = ReceiverLinkMode::Burst;
    } else {
        return quoted(value) + " is neither described nor burst";
    }
    return "";
}

std::string showReceiverLink(const Settings& settings, int) {
    return settings.receiverLink == ReceiverLinkMode::Burst ? "burst" : "described";
}

double receiverLinkNumber(const Settings& settings, int) {
    return settings.receiverLink == ReceiverLinkMode::Burst ? 1 : 0;
}

// Rows over one field: the field is named once by an accessor, and reading, showing and the
// number for a ground station all go through it.
template <double& (*Field)(Settings&), int Max>
struct RateRow {
    static std::string apply(Settings& s, int, const std::string& value) {
        return readReal(value, 0, Max, Field(s));
    }
    static std::string show(const Settings& s, int) { return formatNumber(number(s, 0)); }
    static double number(const Settings& s, int) {
        // The accessor wants a Settings it may change, while s is const. Reading from a copy lets
        // one accessor serve reading and writing alike.
        Settings copy = s;
        return Field(copy);
    }
};

template <int& (*Field)(Settings&, int), long Min, long Max>
struct IntegerRow {
    // Min and Max bound the value only; the range text a row shows is written by hand where the
    // row is added and has to change with them.
    static std::string apply(Settings& s, int index, const std::string& value) {
        return readInteger(value, Min, Max, Field(s, index));
    }
    static std::string show(const Settings& s, int index) {
        Settings copy = s;
        return std::to_string(Field(copy, index));
    }
    static double number(const Settings& s, int index) {
        Settings copy = s;
        // Every int is exact as a double, so a ground station gets the very number set.
        return Field(copy, index);
    }
};

// Rows over a real number within the bounds of a type (doubles cannot be template arguments).
template <double& (*Field)(Settings&), typename Bounds>
struct RealRow {
    static std::string apply(Settings& s, int, const std::string& value) {
        return readReal(value, Bounds::kMin, Bounds::kMax, Field(s));
    }
    static std::string show(const Settings& s, int) { return formatNumber(number(s, 0)); }
    static double number(const Settings& s, int) {
        Settings copy = s;
        return Field(copy);
    }
    // Built from the same bounds that apply checks, so the text and the check cannot drift apart.
    static std::string rangeText() {
        return formatNumber(Bounds::kMin) + " to " + formatNumber(Bounds::kMax);
    }
};

// Each accessor from here on names one field and returns a reference to it. The row templates take
// these functions as template arguments: apply writes through the reference, show and number read
// through it from a copy.
double& attitudeHz(Settings& s) {
    return s.telemetryAttitudeHz;
}
double& imuHz(Settings& s) {
    return s.telemetryImuHz;
}
double& pressureHz(Settings& s) {
    return s.telemetryPressureHz;
}
double& positionHz(Settings& s) {
    return s.telemetryPositionHz;
}
double& rcHz(Settings& s) {
    return s.telemetryRcHz;
}
double& statusHz(Settings& s) {
    return s.telemetryStatusHz;
}
// The channel indexes the array unchecked. It comes from the row's index, which buildTable keeps
// below kOutputChannelCount.
int& outputMin(Settings& s, int channel) {
    return s.outputRange[channel].minUs;
}
int& outputMax(Settings& s, int channel) {
    return s.outputRange[channel].maxUs;
}
int& freeSpaceFloor(Settings& s, int) {
    return s.logFreeSpaceFloorMb;
}
int& attitudePriority(Settings& s, int) {
    return s.attitudeRealtimePriority;
}
int& batteryChannel(Settings& s, int) {
    return s.batteryAdcChannel;
}
double& batteryScale(Settings& s) {
    return s.batteryVoltsPerUnit;
}
double& batteryLow(Settings& s) {
    return s.batteryLowVolts;
}

double& pitchP(Settings& s) {
    return s.pitchGainP;
}
double& pitchD(Settings& s) {
    return s.pitchGainD;
}
double& rollP(Settings& s) {
    return s.rollGainP;
}
double& rollD(Settings& s) {
    return s.rollGainD;
}
double& levelRoll(Settings& s) {
    return s.levelRollDeg;
}
double& levelPitch(Settings& s) {
    return s.levelPitchDeg;
}
// Held as an int limited to 0 or 1, so that IntegerRow can refer to it like any other whole
// number.
int& reversed(Settings& s, int channel) {
    return s.outputReversed[channel];
}
int& systemId(Settings& s, int) {
    return s.mavlinkSystemId;
}
int& armingMax(Settings& s, int) {
    return s.armingThrottleMaxUs;
}

// Gains: a proportional gain pulls towards level, a rate gain may damp either way (the roll
// rate's described gain is negative); beyond these a pulse width of 1000 µs per radian would
// slam the servos.
struct ProportionalGainBounds {
    static constexpr double kMin = 0.0;
    // At this limit a pitch or roll 10 degrees off, 0.1745 rad, gives a proportional part of about
    // 175 µs; at a gain of 200 it gives about 35 µs.
    static constexpr double kMax = 1000.0;
};
struct RateGainBounds {
    // Negative gains must stay possible: the described roll rate gain is 100 × -0.35 = -35.
    static constexpr double kMin = -300.0;
    static constexpr double kMax = 300.0;
};
// A board mounted further off than this is a mounting to mend, not a trim.
struct LevelBounds {
    static constexpr double kMin = -10.0;
    static constexpr double kMax = 10.0;
};
// 255 is the ground stations' own system id, 0 addresses every system.
constexpr long kHighestSystemId = 254;
// Closed throttle: at least the lowest stick of any transmitter, at most a quarter of the way.
constexpr long kLowestArmingMaxUs = 1000;
// MotorArming counts a throttle as closed from 900 µs, so these two bounds keep its window between
// 100 and 400 µs wide.
constexpr long kHighestArmingMaxUs = 1300;

// The battery: channels of either board generation (the first has 4, the second 6), a scale
// from a strong divider to none, and what a pack of up to 14 cells can read.
constexpr long kHighestAdcChannel = 5;
struct BatteryScaleBounds {
    // Above zero, because a scale of 0 would turn every reading into 0 V.
    static constexpr double kMin = 0.0001;
    static constexpr double kMax = 1.0;
};
struct BatteryVoltsBounds {
    static constexpr double kMin = 0.0;
    static constexpr double kMax = 60.0;
};

// A receiver's solution is late by tens of milliseconds; a second would be no receiver.
struct ReceiverLatencyBounds {
    static constexpr double kMin = 0.0;
    static constexpr double kMax = 1.0;
};
double& receiverLatency(Settings& s) {
    return s.receiverLatencyS;
}

// The attitude loop is paced at 130 passes a second: no message can go out more often.
constexpr int kMaxRateHz = 130;
// Servo pulses: nothing outside what any servo or speed controller takes.
constexpr long kMinPulseUs = 500;
// Each end of an output's range is checked against these bounds alone; whether the two ends are in
// order is left to checkOutputRanges.
constexpr long kMaxPulseUs = 2500;
// Below the control thread, which takes the highest first-in-first-out priority (99).
constexpr long kMaxAttitudePriority = 98;

template <double& (*Field)(Settings&)>
Row rateRow(const char* key, const char* paramId, const char* meaning) {
    using R = RateRow<Field, kMaxRateHz>;
    // A freshly made Settings supplies the default text, so it follows the field's own default
    // without a second copy here.
    Settings defaults;
    // "0 to 130" repeats kMaxRateHz by hand and has to change with it. The index is 0 because a
    // rate row does not use it.
    return {key,        paramId,   formatNumber(Field(defaults)),
            "0 to 130", meaning,   R::apply,
            R::show,    R::number, 0};
}

void addBatteryRows(std::vector<Row>& rows) {
    Settings defaults;
    {
        using R = IntegerRow<batteryChannel, -1, kHighestAdcChannel>;
        // The lower bound is -1 and not 0, since -1 is a valid answer here: it switches the
        // monitor off.
        rows.push_back({"battery_adc_channel", "BAT_ADC_CHAN",
                        std::to_string(defaults.batteryAdcChannel), "-1 to 5",
                        "ADC channel that measures the battery, read twice a second; -1: no "
                        "battery monitor",
                        R::apply, R::show, R::number, 0});
    }
    {
        using R = RealRow<batteryScale, BatteryScaleBounds>;
        rows.push_back({"battery_volts_per_unit", "BAT_V_PER_UNIT",
                        formatNumber(defaults.batteryVoltsPerUnit), R::rangeText(),
                        "volts at the battery per unit the ADC reads (millivolts on both "
                        "boards, so 0.001 without a divider)",
                        R::apply, R::show, R::number, 0});
    }
    {
        using R = RealRow<batteryLow, BatteryVoltsBounds>;
        rows.push_back({"battery_low_volts", "BAT_LOW_V", formatNumber(defaults.batteryLowVolts),
                        R::rangeText(),
                        "the console says \"Battery low\" after 5 s below it, \"Battery "
                        "recovered\" after 5 s above it plus 0.3 V",
                        R::apply, R::show, R::number, 0});
    }
}

template <double& (*Field)(Settings&), typename Bounds>
Row realRow(const char* key, const char* paramId, const std::string& meaning) {
    using R = RealRow<Field, Bounds>;
    Settings defaults;
    return {key,
            paramId,
            formatNumber(Field(defaults)),
            R::rangeText(),
            meaning,
            R::apply,
            R::show,
            R::number,
            0};
}

// First in the table: a ground station lists the gains a pilot tunes before the rest.
void addGainRows(std::vector<Row>& rows) {
    rows.push_back(realRow<pitchP, ProportionalGainBounds>(
        "pitch_gain_p", "PITCH_GAIN_P",
        "pitch correction per radian of pitch off its reference, µs (changeable in flight)"));
    rows.push_back(realRow<pitchD, RateGainBounds>(
        "pitch_gain_d", "PITCH_GAIN_D",
        "pitch correction per rad/s of pitch rate, µs (changeable in flight)"));
    rows.push_back(realRow<rollP, ProportionalGainBounds>(
        "roll_gain_p", "ROLL_GAIN_P",
        "roll correction per radian of roll, µs (changeable in flight)"));
    rows.push_back(realRow<rollD, RateGainBounds>(
        "roll_gain_d", "ROLL_GAIN_D",
        "roll correction per rad/s of roll rate, µs (changeable in flight)"));
}

void addAirframeRows(std::vector<Row>& rows) {
    Settings defaults;
    // Only outputs that receive a correction get a reversal key, because the reversal acts on the
    // correction and not on the sticks. The channel goes into the key, the parameter id and the
    // row's index, which must agree.
    for (int channel : kCorrectedOutputs) {
        using R = IntegerRow<reversed, 0, 1>;
        std::string n = std::to_string(channel);
        rows.push_back({"output_" + n + "_reversed", "OUT" + n + "_REVERSED",
                        std::to_string(defaults.outputReversed[channel]), "0 to 1",
                        "1: output " + n +
                            "'s servo moves its surface the other way, so the "
                            "correction sent to it is negated (the sticks pass as sent)",
                        R::apply, R::show, R::number, channel});
    }
    rows.push_back(realRow<levelRoll, LevelBounds>(
        "level_roll_deg", "LEVEL_ROLL_DEG",
        "the board's roll in the airframe, degrees (right side down positive): stabilised mode "
        "levels the aircraft, not the board"));
    rows.push_back(realRow<levelPitch, LevelBounds>(
        "level_pitch_deg", "LEVEL_PITCH_DEG",
        "the board's pitch in the airframe, degrees (nose up positive)"));
    {
        using R = IntegerRow<systemId, 1, kHighestSystemId>;
        rows.push_back({"mavlink_system_id", "MAV_SYS_ID", std::to_string(defaults.mavlinkSystemId),
                        "1 to 254",
                        "telemetry's system id: two aircraft on one ground station need two",
                        R::apply, R::show, R::number, 0});
    }
    {
        using R = IntegerRow<armingMax, kLowestArmingMaxUs, kHighestArmingMaxUs>;
        rows.push_back({"arming_throttle_max_us", "ARM_THR_MAX_US",
                        std::to_string(defaults.armingThrottleMaxUs), "1000 to 1300",
                        "the motor stays off after the start until the throttle has read "
                        "between 900 µs and this, µs",
                        R::apply, R::show, R::number, 0});
    }
}

// The order of the rows is the order in which settingsInForce and settingDescriptions list them.
// Each row is complete once built: its functions and its index are all that applySetting needs, so
// a new setting takes a field, an accessor and a row.
std::vector<Row> buildTable() {
    std::vector<Row> rows;
    addGainRows(rows);
    // The null number function marks this row as not numeric, which settingsInForce has to test
    // before calling it.
    rows.push_back({"telemetry", "", "off", "off, udp:HOST:PORT",
                    "where MAVLink 2 telemetry goes (a ground station's address)",
                    readTelemetryTarget, showTelemetryTarget, nullptr, 0});
    rows.push_back(rateRow<attitudeHz>("telemetry_attitude_hz", "TLM_ATT_HZ", "ATTITUDE rate"));
    rows.push_back(
        rateRow<imuHz>("telemetry_imu_hz", "TLM_IMU_HZ", "SCALED_IMU and SCALED_IMU2 rate"));
    rows.push_back(
        rateRow<pressureHz>("telemetry_pressure_hz", "TLM_PRESS_HZ", "SCALED_PRESSURE rate"));
    rows.push_back(rateRow<positionHz>("telemetry_position_hz", "TLM_POS_HZ",
                                       "GPS_RAW_INT and GLOBAL_POSITION_INT rate"));
    rows.push_back(
        rateRow<rcHz>("telemetry_rc_hz", "TLM_RC_HZ", "RC_CHANNELS and SERVO_OUTPUT_RAW rate"));
    rows.push_back(rateRow<statusHz>("telemetry_status_hz", "TLM_STATUS_HZ",
                                     "HEARTBEAT, SYS_STATUS and SYSTEM_TIME rate"));
    Settings defaults;
    // Two rows for each output, told apart by key and sharing the index. Both accept the full 500
    // to 2500, so either end may be given first, even if it lies beyond the other end for the
    // moment.
    for (int channel = 0; channel < kOutputChannelCount; ++channel) {
        using Min = IntegerRow<outputMin, kMinPulseUs, kMaxPulseUs>;
        using Max = IntegerRow<outputMax, kMinPulseUs, kMaxPulseUs>;
        std::string n = std::to_string(channel);
        rows.push_back({"output_" + n + "_min_us", "OUT" + n + "_MIN_US",
                        std::to_string(defaults.outputRange[channel].minUs), "500 to 2500",
                        "shortest pulse sent to output " + n + ", µs", Min::apply, Min::show,
                        Min::number, channel});
        rows.push_back({"output_" + n + "_max_us", "OUT" + n + "_MAX_US",
                        std::to_string(defaults.outputRange[channel].maxUs), "500 to 2500",
                        "longest pulse sent to output " + n + ", µs", Max::apply, Max::show,
                        Max::number, channel});
    }
    {
        using R = IntegerRow<freeSpaceFloor, 0, 1000000>;
        rows.push_back({"log_free_space_floor_mb", "LOG_FLOOR_MB",
                        std::to_string(defaults.logFreeSpaceFloorMb), "0 to 1000000",
                        "free space kept for the logs, MB: the oldest runs' logs are removed "
                        "before a run below it; 0 keeps every log",
                        R::apply, R::show, R::number, 0});
    }
    {
        using R = IntegerRow<attitudePriority, 0, kMaxAttitudePriority>;
        rows.push_back({"attitude_realtime_priority", "ATT_RT_PRIO",
                        std::to_string(defaults.attitudeRealtimePriority), "0 to 98",
                        "first-in-first-out priority of the attitude loop; 0: default "
                        "scheduling",
                        R::apply, R::show, R::number, 0});
    }
    rows.push_back({"estimator", "ESTIMATOR", "described", "described, aided",
                    "attitude estimator: the described filter, or aided by the ground speed "
                    "from the receiver's fixes (ESTIMATOR 0 or 1)",
                    readEstimator, showEstimator, estimatorNumber, 0});
    rows.push_back({"receiver_link", "RCV_LINK", "described", "described, burst",
                    "how the receiver is read: one byte per transfer, the node opened and "
                    "closed each time, or eight bytes a transfer on a node kept open, resting "
                    "10 ms when it sends nothing (RCV_LINK 0 or 1)",
                    readReceiverLink, showReceiverLink, receiverLinkNumber, 0});
    {
        using R = RealRow<receiverLatency, ReceiverLatencyBounds>;
        rows.push_back({"receiver_latency_s", "RCV_LATENCY_S",
                        formatNumber(defaults.receiverLatencyS), R::rangeText(),
                        "how late the receiver's solution is, s: the aided estimator compares "
                        "the fixes' velocity with the accelerometer that much earlier",
                        R::apply, R::show, R::number, 0});
    }
    addBatteryRows(rows);
    addAirframeRows(rows);
    return rows;
}

// Built at the first call, which C++ makes safe between threads, and const from then on. Pointers
// to its rows, as findRow returns them, therefore stay valid.
const std::vector<Row>& table() {
    static const std::vector<Row> rows = buildTable();
    return rows;
}

// Returns null for an unknown key, which the callers turn into a message. The match is exact,
// including case.
const Row* findRow(const std::string& key) {
    for (const Row& row : table()) {
        if (row.key == key) {
            return &row;
        }
    }
    return nullptr;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    std::string::size_type first = text.find_first_not_of(blanks);
    // A text of blanks only has no first character; without this return, substr would be given
    // npos as its start and throw.
    if (first == std::string::npos) {
        return "";
    }
    // For " a b " the first is 1 and the last is 3, so 3 - 1 + 1 = 3 characters remain: "a b", its
    // inner blank kept.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A byte no settings line holds, or "" for none: a NUL (C strings would end the value there
// and take its prefix) or a control character other than a tab and the carriage return that
// ends a line written on Windows.
std::string unprintableIn(const std::string& line) {
    // Bytes from 0x80 up are let through, so a comment in the file may hold UTF-8 text.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '\0') {
            return "a NUL byte";
        }
        // Only a carriage return in the last place is a line ending; one in the middle of a line
        // is refused like other control characters.
        const bool finalReturn = c == '\r' && i + 1 == line.size();
        if ((c < 0x20 && c != '\t' && !finalReturn) || c == 0x7f) {
            char text[48];
            std::snprintf(text, sizeof text, "a control character (\\x%02x)", c);
            return text;
        }
    }
    return "";
}

// A pulse range whose two ends were set the wrong way round is no range: both ends of that
// output go back to their defaults.
void checkOutputRanges(Settings& settings, const std::string& where, std::ostream& errors) {
    Settings defaults;
    for (int channel = 0; channel < kOutputChannelCount; ++channel) {
        OutputRange& range = settings.outputRange[channel];
        // Equal ends pass and hold the output at one width. With a minimum of 1600 and a maximum
        // of 1500 both go back, since nothing tells which of the two was the mistake.
        if (range.minUs > range.maxUs) {
            errors << where << ": output_" << channel << "_min_us " << range.minUs
                   << " is above output_" << channel << "_max_us " << range.maxUs << "; keeping "
                   << defaults.outputRange[channel].minUs << " to "
                   << defaults.outputRange[channel].maxUs << "\n";
            range = defaults.outputRange[channel];
        }
    }
}

// Applies one key and value, reporting a problem under `where`.
void applySetting(Settings& settings, const std::string& where, const std::string& key,
                  const std::string& value, std::ostream& errors) {
    const Row* row = findRow(key);
    if (row == nullptr) {
        errors << where << ": unknown key " << quoted(key) << "; ignored\n";
        return;
    }
    // The row writes into a copy, so whatever a failing reader has touched is dropped with it and
    // settings changes only on success.
    Settings candidate = settings;
    std::string problem = row->apply(candidate, row->index, value);
    if (!problem.empty()) {
        // Shows the value from settings, not from the candidate, because that is the one that
        // stays.
        errors << where << ": " << key << ": " << problem << "; keeping "
               << row->show(settings, row->index) << "\n";
        return;
    }
    settings = candidate;
}

// The file's text, empty when there is none, or what keeps it from being read.
std::string readSettingsFile(const std::string& path, std::string& text) {
    // A missing file is not a problem: the caller gets an empty text and no message.
    switch (readProjectFile(path, kMaxFileBytes, text)) {
        case ProjectFileRead::Read:
        case ProjectFileRead::Missing:  // the reader leaves the text empty
            return "";
        case ProjectFileRead::Link:
            return "is a symbolic link";
        case ProjectFileRead::NotRegular:
            return "not a regular file";
        case ProjectFileRead::TooLarge:
            return "larger than " + std::to_string(kMaxFileBytes) + " bytes";
        case ProjectFileRead::Failed:
            // Leaves the switch for the message below, which needs errno as the reader left it. A
            // call put in between could overwrite it.
            break;
    }
    return "cannot be read (" + std::string(std::strerror(errno)) + ")";
}

// Kept as text and applied anew at each load, so one given once holds for later loads until it is
// cleared.
struct Override {
    std::string key;
    std::string value;
};

// Held by loadSettings for the whole load, so the lists cannot change between the baseline and the
// overrides.
std::mutex overridesLock;  // guards both lists
// Applied after the file, so they win over it. Within a list the order given is kept, and of two
// entries for one key the later counts.
std::vector<Override> overrides;
// Applied before the file, so a key that the file also sets loses its baseline value.
std::vector<Override> baseline;

// Each load puts a new value in force; earlier ones stay, since a thread of an earlier run in
// the same process (tests start the program more than once) may still read them.
std::mutex loadedLock;
// A list and not a vector: its elements do not move when another is added, so references handed
// out by settings() survive the next load.
std::list<Settings> loaded;
const Settings defaultSettings;
// Starts at the defaults and is not set to null anywhere, so settings() may be called before the
// first load.
std::atomic<const Settings*> inForce{&defaultSettings};

}  // namespace

const Settings& settings() {
    // The acquire pairs with the release in loadSettings: a thread that sees the new pointer also
    // sees the value filled in. A caller that keeps the reference goes on reading the older value
    // after another load.
    return *inForce.load(std::memory_order_acquire);
}

Settings parseSettings(std::istream& in, const std::string& fileName, std::ostream& errors,
                       const Settings& start) {
    // Keys the input does not mention keep their value from start, which is how the baseline
    // survives a file that says nothing of them.
    Settings result = start;
    std::string line;
    int number = 0;
    std::map<std::string, int> givenOn;  // each key's first line
    while (std::getline(in, line)) {
        ++number;
        std::string where = fileName + ":" + std::to_string(number);
        if (line.size() > kMaxLineBytes) {
            errors << where << ": line longer than " << kMaxLineBytes << " bytes; ignored\n";
            continue;
        }
        // Checked on the raw line, before the comment is cut off, so a control character inside a
        // comment also drops the line.
        if (const std::string problem = unprintableIn(line); !problem.empty()) {
            errors << where << ": " << problem << " in the line; ignored\n";
            continue;
        }
        // A # begins a comment wherever it stands, so no value can contain one. Without a #, find
        // returns npos and substr takes the whole line.
        std::string content = trimmed(line.substr(0, line.find('#')));
        if (content.empty()) {
            continue;
        }
        // The first equals sign divides: "a = b = c" gives the key "a" and the value "b = c",
        // which its row then judges.
        std::string::size_type equals = content.find('=');
        if (equals == std::string::npos) {
            errors << where << ": " << quoted(content) << " is not key = value; ignored\n";
            continue;
        }
        std::string key = trimmed(content.substr(0, equals));
        // An empty value is passed on; every row's reader refuses it with a message of its own.
        std::string value = trimmed(content.substr(equals + 1));
        if (key.empty()) {
            errors << where << ": no key before '='; ignored\n";
            continue;
        }
        // emplace leaves an existing entry alone, so a third use of a key still names the line of
        // the first.
        const auto [first, isFirst] = givenOn.emplace(key, number);
        if (!isFirst) {
            errors << where << ": " << key << " given again (first on line " << first->second
                   << "); the later value counts\n";
        }
        applySetting(result, where, key, value, errors);
    }
    // Has to wait for the last line, because the two ends of a range are separate keys and may
    // come in either order.
    checkOutputRanges(result, fileName, errors);
    return result;
}

void loadSettings(const std::string& projectDir, std::ostream& errors) {
    const std::string path = withTrailingSlash(projectDir) + kSettingsFileName;

    // Starts from the defaults and not from the value in force, so a key removed from the file
    // goes back to its default at the next load.
    Settings result;
    std::lock_guard<std::mutex> holdGiven(overridesLock);
    for (const Override& given : baseline) {
        applySetting(result, "baseline " + given.key, given.key, given.value, errors);
    }
    std::string text;
    std::string problem = readSettingsFile(path, text);
    if (!problem.empty()) {
        errors << path << ": " << problem << "; every setting keeps its default\n";
    } else if (!text.empty()) {
        // Skipped when the text is empty, as it is for a missing file; result then still holds the
        // defaults with the baseline applied.
        std::istringstream in(text);
        result = parseSettings(in, path, errors, result);
    }

    {
        for (const Override& given : overrides) {
            applySetting(result, "option " + given.key, given.key, given.value, errors);
        }
    }
    // Needed again, since an option can turn a good range round. The file's ranges were settled
    // before: if the file gave a minimum of 1600 and a maximum of 1500, both are at their defaults
    // by now, and an option for the maximum meets the default minimum, not 1600.
    checkOutputRanges(result, "options", errors);

    // Taken while overridesLock is held. Code that needs both locks has to take them in this
    // order, or two threads could block each other.
    std::lock_guard<std::mutex> hold(loadedLock);
    loaded.push_back(result);
    // Published only after the value is complete in the list; the other way round a reader could
    // see one half copied.
    inForce.store(&loaded.back(), std::memory_order_release);
}

// Checks a key and value as soon as they are given and keeps them for the next load, returning the
// reason instead if they are unusable. The value in force does not change here.
static std::string checkedGiven(const std::string& key, const std::string& value,
                                std::vector<Override>& into) {
    const Row* row = findRow(key);
    if (row == nullptr) {
        return "unknown key " + quoted(key);
    }
    // The value is tried on a Settings that is then thrown away. Each value is judged alone, so a
    // minimum above its maximum shows up only at the load.
    Settings scratch;
    std::string problem = row->apply(scratch, row->index, value);
    if (!problem.empty()) {
        return key + ": " + problem;
    }
    std::lock_guard<std::mutex> hold(overridesLock);
    into.push_back({key, value});
    return "";
}

std::string overrideSetting(const std::string& key, const std::string& value) {
    return checkedGiven(key, value, overrides);
}

std::string baselineSetting(const std::string& key, const std::string& value) {
    return checkedGiven(key, value, baseline);
}

void clearSettingOverrides() {
    // Empties both lists under the lock; the value in force stays until the next load.
    std::lock_guard<std::mutex> hold(overridesLock);
    overrides.clear();
    baseline.clear();
}

std::vector<SettingInForce> settingsInForce() {
    // Read once, so all rows describe the same value even if a load finishes meanwhile. Gains put
    // through controlGains() during the flight do not show here, as they do not change the
    // settings.
    const Settings& current = settings();
    std::vector<SettingInForce> result;
    for (const Row& row : table()) {
        bool numeric = row.number != nullptr;
        // A row without a number function gets 0.0 with the flag false, so the 0.0 is not to be
        // read as a value.
        result.push_back({row.key, row.paramId, row.show(current, row.index), numeric,
                          numeric ? row.number(current, row.index) : 0.0});
    }
    return result;
}

// Draws on the table alone, so it works before any load and gives the same answer after one.
std::vector<SettingDescription> settingDescriptions() {
    std::vector<SettingDescription> result;
    for (const Row& row : table()) {
        result.push_back({row.key, row.paramId, row.defaultText, row.rangeText, row.meaning});
    }
    return result;
}
