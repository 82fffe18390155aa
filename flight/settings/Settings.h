// The settings in force: what the optional file halvane.conf in the project directory asks of
// everything that goes beyond the described program (telemetry, output ranges, log retention,
// the attitude loop's scheduling, the estimator, the receiver link). The start-up reads the file
// once, before any thread starts, into one value that every thread only reads afterwards. Without
// the file every setting has its default, and the defaults are the described behaviour.
//
// The file holds `key = value` lines; `#` starts a comment, blank lines are allowed. A line
// that cannot be used costs one line on standard error naming the file and line and what is
// wrong, and that setting keeps its default: nothing in the file can stop the program starting.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "flight/logging/RunFileLayout.h"

enum class EstimatorMode { Described, Aided };

// How the satellite thread reads the receiver: the described link, one byte per transfer with
// the node opened and closed each time, or the burst link, which keeps the node open and reads
// several bytes a transfer.
enum class ReceiverLinkMode { Described, Burst };

// The pulse widths, in microseconds, that one output may be sent.
struct OutputRange {
    int minUs;
    int maxUs;
};

// Output channels 0 to 7; the control law drives 0, 1, 2, 3 and 6.
constexpr int kOutputChannelCount = 8;

struct Settings {
    // telemetry = off | udp:HOST:PORT
    bool telemetryEnabled = false;
    std::string telemetryHost;  // as written: an address literal or a host name
    int telemetryPort = 0;      // 1 to 65535 when enabled
    // Message rates in Hz; 0 sends none of that group.
    double telemetryAttitudeHz = 25;  // ATTITUDE
    double telemetryImuHz = 5;        // SCALED_IMU, SCALED_IMU2
    double telemetryPressureHz = 5;   // SCALED_PRESSURE
    double telemetryPositionHz = 5;   // GPS_RAW_INT, GLOBAL_POSITION_INT
    double telemetryRcHz = 5;         // RC_CHANNELS, SERVO_OUTPUT_RAW
    double telemetryStatusHz = 1;     // HEARTBEAT, SYS_STATUS, SYSTEM_TIME
    OutputRange outputRange[kOutputChannelCount] = {
        {900, 2100}, {900, 2100}, {900, 2100}, {900, 2100},
        {900, 2100}, {900, 2100}, {900, 2100}, {900, 2100},
    };
    int logFreeSpaceFloorMb = 300;     // 0 keeps every log
    int attitudeRealtimePriority = 0;  // 0: default scheduling, as described
    EstimatorMode estimator = EstimatorMode::Described;
    ReceiverLinkMode receiverLink = ReceiverLinkMode::Described;
    double receiverLatencyS = 0.1;  // the aided estimator's delay of the accelerometer's sums
    // The battery monitor reads this ADC channel twice a second; -1 leaves it off.
    int batteryAdcChannel = -1;
    double batteryVoltsPerUnit = 0.001;  // volts at the pack per unit the ADC reads
    double batteryLowVolts = 10.5;       // a 3-cell pack near its end
    // The control law's gains as a run starts, the described ones by default. The control pass
    // takes them from ControlGains, the record of what may change in flight.
    double pitchGainP = 200.0;
    double pitchGainD = 30.0;
    double rollGainP = 100.0;
    double rollGainD = -35.0;
    // 1 for an output whose servo moves its surface the other way round: the correction sent
    // to it is negated (outputs 0, 2 and 3 carry one; the others have no key).
    int outputReversed[kOutputChannelCount] = {};
    // How the board sits in the airframe, degrees: the law levels the aircraft, not the board.
    double levelRollDeg = 0.0;
    double levelPitchDeg = 0.0;
    int mavlinkSystemId = 1;
    // The widest throttle reading that counts as closed for arming the motor, µs.
    int armingThrottleMaxUs = 1150;
};

// The outputs that carry a correction of the control law, and so may be reversed.
constexpr int kCorrectedOutputs[] = {0, 2, 3};

// One key of the settings file, as the table of docs/settings.md shows it.
struct SettingDescription {
    std::string key;
    std::string paramId;  // empty for a key a ground station cannot list (not a number)
    std::string defaultText;
    std::string rangeText;
    std::string meaning;
};

// A key with the value in force, for a ground station's parameter list. `paramId` is a name
// of at most 16 characters; `numeric` says whether `value` carries the setting.
struct SettingInForce {
    std::string key;
    std::string paramId;
    std::string text;
    bool numeric;
    double value;
};

// The settings in force: the defaults until loadSettings ran.
const Settings& settings();

// Reads projectDir's halvane.conf (no file: the defaults), then the overrides, reporting every
// problem on `errors`, and puts the result in force. Called by the start-up before any thread.
void loadSettings(const std::string& projectDir, std::ostream& errors);

// The file's rules applied to a stream, on top of `start`; `fileName` names it in the messages.
Settings parseSettings(std::istream& in, const std::string& fileName, std::ostream& errors,
                       const Settings& start = Settings());

// A value that the next load applies on top of the file, with the same checks (a program that
// runs Halvane, such as halvane-sim, passes its options this way). Returns what is wrong with
// it, or an empty text when it is taken.
std::string overrideSetting(const std::string& key, const std::string& value);
// A value that the next load takes in place of the table's default, under the file: a program
// that runs Halvane on a board of its own (halvane-sim) gives its board's defaults this way,
// and the run folder's file still has the last word but for the overrides.
std::string baselineSetting(const std::string& key, const std::string& value);
// Forgets both the overrides and the baseline values.
void clearSettingOverrides();

// Every key with its value in force, in table order.
std::vector<SettingInForce> settingsInForce();

// Every key with its default, range and meaning, in table order.
std::vector<SettingDescription> settingDescriptions();

// The name of the settings file in the project directory.
