#include "flight/telemetry/TelemetryThread.h"

#include <pthread.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "flight/FlightDevices.h"
#include "flight/ThreadNames.h"
#include "flight/loops/ControlLoop.h"
#include "flight/settings/ControlGains.h"
#include "flight/settings/SettingsRecord.h"
#include "flight/state/FlightState.h"
#include "flight/telemetry/ConsoleLines.h"
#include "flight/telemetry/MavlinkMessages.h"
#include "flight/telemetry/ProjectFile.h"
#include "platform/Platform.h"

namespace {

constexpr uint64_t kIdleStepMicros = 1000;
constexpr double kGravity = 9.80665;
constexpr double kMilli = 1000.0;
constexpr double kMilligaussPerMicrotesla = 10.0;
constexpr uint8_t kUnknownRssi = UINT8_MAX;
constexpr int kRcStabilisedAbove = ControlLoop::kStabilisedAbove;
constexpr int kModeSwitchChannel = ControlLoop::kModeSwitchIn;
constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
// The modes a ground station may list, in AVAILABLE_MODES' order (its indices count from 1).
struct NamedMode {
    uint32_t customMode;
    const char* name;
};
constexpr NamedMode kModes[] = {{mavlink::kCustomModeManual, "MANUAL"},
                                {mavlink::kCustomModeStabilised, "STABILIZE"}};
constexpr int kModeCount = static_cast<int>(sizeof kModes / sizeof kModes[0]);
// A pulse outside this is no receiver's reading.
constexpr int kPlausibleRcMinUs = 800;
constexpr int kPlausibleRcMaxUs = 2200;
constexpr float kPlausibleMinMbar = 300.0f;
constexpr float kPlausibleMaxMbar = 1200.0f;
constexpr uint32_t kFlightSoftwareVersion = 1u << 24;  // 1.0.0, release

// u-blox NAV-STATUS gpsFix values and the fix-OK flag.
constexpr int kUbxFix2D = 2;
constexpr int kUbxFix3D = 3;
constexpr int kUbxFixGpsDeadReckoning = 4;
constexpr uint8_t kUbxGpsFixOk = 0x01;

constexpr uint32_t kInertialSensors =
    mavlink::MAV_SYS_STATUS_SENSOR_3D_GYRO | mavlink::MAV_SYS_STATUS_SENSOR_3D_ACCEL |
    mavlink::MAV_SYS_STATUS_SENSOR_3D_MAG | mavlink::MAV_SYS_STATUS_SENSOR_3D_GYRO2 |
    mavlink::MAV_SYS_STATUS_SENSOR_3D_ACCEL2 | mavlink::MAV_SYS_STATUS_SENSOR_3D_MAG2;
constexpr uint32_t kPresentSensors =
    kInertialSensors | mavlink::MAV_SYS_STATUS_SENSOR_ABSOLUTE_PRESSURE |
    mavlink::MAV_SYS_STATUS_SENSOR_GPS | mavlink::MAV_SYS_STATUS_SENSOR_RC_RECEIVER |
    mavlink::MAV_SYS_STATUS_SENSOR_MOTOR_OUTPUTS | mavlink::MAV_SYS_STATUS_AHRS |
    mavlink::MAV_SYS_STATUS_SENSOR_ATTITUDE_STABILIZATION;

int16_t saturate16(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    if (rounded >= INT16_MAX) {
        return INT16_MAX;
    }
    if (rounded <= INT16_MIN) {
        return INT16_MIN;
    }
    return static_cast<int16_t>(rounded);
}

uint16_t pulse16(int value) {
    if (value < 0) {
        return 0;
    }
    return value > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(value);
}

// The attitude loop runs once it has published a pass.
bool attitudeLoopRuns() {
    return published.attitude.publications() > 0;
}

bool stabilised(const ControlRecord& control) {
    return control.channelShown(kModeSwitchChannel) > kRcStabilisedAbove;
}

// The program's body axes are x aft, y right, z up (see the airframe model); MAVLink's are x
// forward, y right, z down: a half turn about y. So x and z change sign, and an angle or rate
// about x or z does too, where the program's own convention has not already flipped it: its
// roll is negated (right wing down is positive, as in MAVLink), its pitch is nose up (as in
// MAVLink), its yaw is nose left (MAVLink: nose right).
void toMavlinkAxes(float x, float y, float z, double scale, int16_t out[3]) {
    out[0] = saturate16(-x * scale);
    out[1] = saturate16(y * scale);
    out[2] = saturate16(-z * scale);
}

uint8_t fixTypeOf(const SatelliteRecord& fix, bool fresh) {
    if (fix.gpsFix < 0 && fix.count == 0) {
        return mavlink::GPS_FIX_TYPE_NO_GPS;
    }
    if (!fresh || (fix.statusFlags & kUbxGpsFixOk) == 0) {
        return mavlink::GPS_FIX_TYPE_NO_FIX;
    }
    switch (fix.gpsFix) {
        case kUbxFix2D:
            return mavlink::GPS_FIX_TYPE_2D_FIX;
        case kUbxFix3D:
        case kUbxFixGpsDeadReckoning:
            return mavlink::GPS_FIX_TYPE_3D_FIX;
        default:
            return mavlink::GPS_FIX_TYPE_NO_FIX;
    }
}

// The heading the estimator gives, degrees from 0 to 360, nose right positive as MAVLink has
// it. The program's yaw counts from the start (nose left positive), not from north. Taken
// from the attitude pass's published record.
double headingDegrees() {
    const float yaw = published.attitude.read().line.yaw;
    double heading = std::fmod(-static_cast<double>(yaw) * kDegreesPerRadian, 360.0);
    if (!std::isfinite(heading)) {
        return 0.0;
    }
    if (heading < 0.0) {
        heading += 360.0;
    }
    return heading >= 360.0 ? 0.0 : heading;
}

uint16_t centi16(double value) {
    const double centi = std::round(value * 100.0);
    if (!(centi >= 0.0)) {
        return 0;
    }
    return centi >= UINT16_MAX - 1 ? UINT16_MAX - 1 : static_cast<uint16_t>(centi);
}

// Throttle in percent of the motor's range: from the motor's off width to the top of its
// output range.
uint16_t throttlePercent(const ControlRecord& control) {
    const double low = ControlLoop::kMotorOffUs;
    const double high = settings().outputRange[ControlLoop::kMotorOut].maxUs;
    const double sent = control.sentUs[ControlLoop::kMotorOut];
    if (high <= low || sent <= low) {
        return 0;
    }
    return sent >= high ? 100
                        : static_cast<uint16_t>(std::lround((sent - low) / (high - low) * 100));
}

int32_t clamp32(int64_t value) {
    return static_cast<int32_t>(value > INT32_MAX   ? INT32_MAX
                                : value < INT32_MIN ? INT32_MIN
                                                    : value);
}

uint64_t wallMicros() {
    timeval now{};
    platform::gettimeofday(&now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000ULL + static_cast<uint64_t>(now.tv_usec);
}

}  // namespace

TelemetryThread::TelemetryThread() : parser(mavlink::crcExtraOf) {}

bool TelemetryThread::open(const Settings& settings, uint64_t nowMicros, std::string& problem) {
    if (!theLink.open(settings.telemetryHost, settings.telemetryPort, problem)) {
        return false;
    }
    params.build();
    framer.setSystemId(static_cast<uint8_t>(settings.mavlinkSystemId));
    bootMicros = nowMicros;
    settingsRates.fromSettings(settings);
    messageRates = settingsRates;
    budget.reset(nowMicros);
    toldOfStrangers = false;
    for (uint64_t& due : dueMicros) {
        due = nowMicros;
    }
    lastFixCount = 0;
    lastFixMicros = 0;
    groundVelocity.reset();
    haveHome = false;
    shownMode = UINT32_MAX;
    return true;
}

uint32_t TelemetryThread::bootMillis(uint64_t nowMicros) const {
    return static_cast<uint32_t>((nowMicros - bootMicros) / 1000);
}

void TelemetryThread::send(const MavlinkMessageKind& kind) {
    size_t length = framer.encode(kind.id, kind.crcExtra, payload.data(), payload.length(), frame);
    if (signing.hasKey()) {
        MavlinkFrame::markSigned(frame, length, kind.crcExtra);
        length = signing.sign(frame, length, roundMicros);
    }
    theLink.send(frame, length);
    payload = MavlinkPayload();
}

void TelemetryThread::serviceOnce(uint64_t nowMicros) {
    char line[ConsoleLines::kLineLength + 1];
    bool problem = false;
    while (consoleLines().pop(line, problem)) {
        sendStatusText(line, problem);
    }
    roundMicros = nowMicros;
    if (signing.hasKey() && nowMicros - signingStoredMicros >= kSigningStoreMicros) {
        storeSigningState(nowMicros);
    }
    noteFix(nowMicros);
    serveRequests(nowMicros);
    if (!toldOfStrangers && theLink.ignored() > 0) {
        toldOfStrangers = true;
        sendStatusText("Telemetry: datagrams from other senders are dropped (RX_FOREIGN)", false);
    }
    for (int group = 0; group < kGroups; ++group) {
        const uint64_t period = messageRates.periodMicros(group);
        if (period == 0 || nowMicros < dueMicros[group]) {
            continue;
        }
        sendGroup(static_cast<Group>(group), nowMicros);
        dueMicros[group] += period;
        // After a stall, start afresh rather than send a burst to catch up.
        if (dueMicros[group] + period < nowMicros) {
            dueMicros[group] = nowMicros + period;
        }
    }
}

// Sleeps are whole milliseconds, a little late rather than early: the messages keep their
// mean rates, and no sleep of this thread looks like the control pass's 9500 µs pause, by
// which halvane-sim times that loop.
uint64_t TelemetryThread::idleMicros(uint64_t nowMicros) const {
    uint64_t idle = kLongestIdleMicros;
    for (int group = 0; group < kGroups; ++group) {
        if (messageRates.periodMicros(group) == 0) {
            continue;
        }
        const uint64_t wait = dueMicros[group] > nowMicros ? dueMicros[group] - nowMicros : 0;
        if (wait < idle) {
            idle = wait;
        }
    }
    idle = (idle + kIdleStepMicros - 1) / kIdleStepMicros * kIdleStepMicros;
    return idle < kIdleStepMicros ? kIdleStepMicros : idle;
}

void TelemetryThread::sendGroup(Group group, uint64_t nowMicros) {
    switch (group) {
        case Status:
            heartbeat();
            sysStatus(nowMicros);
            systemTime(nowMicros);
            extendedSysState();
            batteryStatus();
            namedValues(nowMicros);
            break;
        case Attitude:
            attitude(nowMicros);
            break;
        case Imu:
            imus(nowMicros);
            break;
        case Pressure:
            pressure(nowMicros);
            break;
        case Position:
            position(nowMicros);
            break;
        case Rc:
            rc(nowMicros);
            break;
        case kGroups:
            break;
    }
}

void TelemetryThread::heartbeat() {
    const ControlRecord control = published.control.read();
    const bool stab = stabilised(control);
    const bool flying = attitudeLoopRuns();
    uint8_t baseMode =
        mavlink::MAV_MODE_FLAG_CUSTOM_MODE_ENABLED | mavlink::MAV_MODE_FLAG_MANUAL_INPUT_ENABLED;
    if (stab) {
        baseMode |= mavlink::MAV_MODE_FLAG_STABILIZE_ENABLED;
    }
    // Armed: the motor follows the throttle. While the control loop holds it off after a start
    // (the throttle not yet seen closed; its console line says so) the aircraft is disarmed.
    if (flying && control.motorArmed != 0) {
        baseMode |= mavlink::MAV_MODE_FLAG_SAFETY_ARMED;
    }
    uint8_t state = flying ? mavlink::MAV_STATE_ACTIVE : mavlink::MAV_STATE_STANDBY;
    // A failure state: the LED shows red, for an output failure or a lost RC signal.
    if (ledStatus.failed() || ledStatus.showsSignalLost()) {
        state = mavlink::MAV_STATE_CRITICAL;
    }
    const uint32_t mode = stab ? mavlink::kCustomModeStabilised : mavlink::kCustomModeManual;
    mavlink::heartbeat(payload, mavlink::MAV_TYPE_FIXED_WING, mavlink::MAV_AUTOPILOT_GENERIC,
                       baseMode, mode, state);
    send(mavlink::kHeartbeat);
    // The standard-modes protocol wants CURRENT_MODE on every change of mode.
    if (mode != shownMode) {
        shownMode = mode;
        currentMode();
    }
}

void TelemetryThread::currentMode() {
    const bool stab = stabilised(published.control.read());
    mavlink::currentMode(payload, mavlink::MAV_STANDARD_MODE_NON_STANDARD,
                         stab ? mavlink::kCustomModeStabilised : mavlink::kCustomModeManual);
    send(mavlink::kCurrentMode);
}

// index 0: every mode, one message each; else the mode of that index.
void TelemetryThread::availableModes(int index) {
    for (int i = 1; i <= kModeCount; ++i) {
        if (index != 0 && index != i) {
            continue;
        }
        mavlink::availableMode(payload, static_cast<uint8_t>(kModeCount), static_cast<uint8_t>(i),
                               mavlink::MAV_STANDARD_MODE_NON_STANDARD, kModes[i - 1].customMode,
                               kModes[i - 1].name);
        send(mavlink::kAvailableModes);
    }
}

void TelemetryThread::protocolVersion() {
    mavlink::protocolVersion(payload, mavlink::kProtocolVersionCurrent,
                             mavlink::kProtocolVersionOldest, mavlink::kProtocolVersionCurrent);
    send(mavlink::kProtocolVersion);
}

// Nothing here tells the ground from the air, and no aircraft of ours hovers.
void TelemetryThread::extendedSysState() {
    mavlink::extendedSysState(payload, mavlink::MAV_VTOL_STATE_UNDEFINED,
                              mavlink::MAV_LANDED_STATE_UNDEFINED);
    send(mavlink::kExtendedSysState);
}

// False while there is no home yet.
bool TelemetryThread::homePosition() {
    if (!haveHome) {
        return false;
    }
    mavlink::homePosition(payload, homeLatitudeE7, homeLongitudeE7, homeHeightMm, homeUnixMicros);
    send(mavlink::kHomePosition);
    return true;
}

// Every round: freshness and the ground track see each fix as soon as it is there, and home
// is the first 3D fix, announced when it is taken.
void TelemetryThread::noteFix(uint64_t nowMicros) {
    const SatelliteRecord fix = published.satellite.read();
    const bool fresh = fixIsFresh(fix, nowMicros);
    groundVelocity.note(fix.count, fix.timeOfWeekMs, fix.latitudeE7 * 1e-7, fix.longitudeE7 * 1e-7,
                        fix.heightMslMm * 1e-3, nowMicros);
    if (!haveHome && fixTypeOf(fix, fresh) == mavlink::GPS_FIX_TYPE_3D_FIX) {
        haveHome = true;
        homeLatitudeE7 = fix.latitudeE7;
        homeLongitudeE7 = fix.longitudeE7;
        homeHeightMm = fix.heightMslMm;
        homeUnixMicros = nowMicros;
        homePosition();
    }
}

bool TelemetryThread::fixIsFresh(const SatelliteRecord& fix, uint64_t nowMicros) {
    if (fix.count != lastFixCount) {
        lastFixCount = fix.count;
        lastFixMicros = nowMicros;
    }
    return fix.count != 0 && nowMicros - lastFixMicros <= kStaleFixMicros;
}

void TelemetryThread::sysStatus(uint64_t nowMicros) {
    AttitudeRecord attitude;
    const bool flying = published.attitude.read(attitude) > 0;
    const ControlRecord control = published.control.read();
    uint32_t enabled = kPresentSensors;
    if (!stabilised(control)) {
        enabled &= ~mavlink::MAV_SYS_STATUS_SENSOR_ATTITUDE_STABILIZATION;
    }
    uint32_t health = 0;
    // Both inertial sensors passed their probe, or the program would not have started its loops.
    if (flying) {
        health |= kInertialSensors;
        if (std::isfinite(attitude.line.roll) && std::isfinite(attitude.line.pitch)) {
            health |= mavlink::MAV_SYS_STATUS_AHRS |
                      mavlink::MAV_SYS_STATUS_SENSOR_ATTITUDE_STABILIZATION;
        }
    }
    const float mbar = attitude.line.pressureMbar;
    if (mbar > kPlausibleMinMbar && mbar < kPlausibleMaxMbar) {
        health |= mavlink::MAV_SYS_STATUS_SENSOR_ABSOLUTE_PRESSURE;
    }
    if (fixIsFresh(published.satellite.read(), nowMicros)) {
        health |= mavlink::MAV_SYS_STATUS_SENSOR_GPS;
    }
    bool rcPlausible = true;
    for (int channel = 0; channel < ControlRecord::kChannelsShown; ++channel) {
        const int reading = control.channelShown(channel);
        rcPlausible = rcPlausible && reading >= kPlausibleRcMinUs && reading <= kPlausibleRcMaxUs;
    }
    if (rcPlausible && !ledStatus.showsSignalLost()) {
        health |= mavlink::MAV_SYS_STATUS_SENSOR_RC_RECEIVER;
    }
    if (!ledStatus.failed()) {
        health |= mavlink::MAV_SYS_STATUS_SENSOR_MOTOR_OUTPUTS;
    }
    const uint64_t errors = theLink.dropped() + parser.brokenDatagrams();
    const uint16_t millivolts = batteryMillivolts();
    mavlink::sysStatus(payload, kPresentSensors, enabled, health,
                       errors > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(errors),
                       millivolts);
    send(mavlink::kSysStatus);
}

// The battery monitor's voltage in mV, or the fields' unknown without a usable reading.
uint16_t TelemetryThread::batteryMillivolts() {
    const BatteryRecord pack = published.battery.read();
    // The field holds up to 65.534 V; the monitor publishes nothing above 60 V.
    return pack.state == BatteryRecord::State::Known
               ? static_cast<uint16_t>(std::lround(pack.volts * 1000.0f))
               : mavlink::kUnknownU16;
}

// One pack, its cells not measured: the whole voltage in the first cell; no current, charge
// or remaining capacity is measured.
void TelemetryThread::batteryStatus() {
    mavlink::batteryStatus(payload, batteryMillivolts(), -1);
    send(mavlink::kBatteryStatus);
}

void TelemetryThread::systemTime(uint64_t nowMicros) {
    mavlink::systemTime(payload, nowMicros, bootMillis(nowMicros));
    send(mavlink::kSystemTime);
}

void TelemetryThread::attitude(uint64_t nowMicros) {
    const AttitudeLine line = published.attitude.read().line;
    mavlink::attitude(payload, bootMillis(nowMicros), line.roll, line.pitch, -line.yaw, -line.p,
                      line.q, -line.r);
    send(mavlink::kAttitude);
}

void TelemetryThread::imus(uint64_t nowMicros) {
    const double milliG = kMilli / kGravity;
    int16_t acceleration[3];
    int16_t rate[3];
    int16_t field[3];
    const AttitudeLine line = published.attitude.read().line;
    toMavlinkAxes(line.accx, line.accy, line.accz, milliG, acceleration);
    toMavlinkAxes(line.gyrx, line.gyry, line.gyrz, kMilli, rate);
    toMavlinkAxes(line.magx, line.magy, line.magz, kMilligaussPerMicrotesla, field);
    mavlink::scaledImu(payload, bootMillis(nowMicros), acceleration, rate, field);
    send(mavlink::kScaledImu);
    toMavlinkAxes(line.accx2, line.accy2, line.accz2, milliG, acceleration);
    toMavlinkAxes(line.gyrx2, line.gyry2, line.gyrz2, kMilli, rate);
    toMavlinkAxes(line.magx2, line.magy2, line.magz2, kMilligaussPerMicrotesla, field);
    mavlink::scaledImu(payload, bootMillis(nowMicros), acceleration, rate, field);
    send(mavlink::kScaledImu2);
}

void TelemetryThread::pressure(uint64_t nowMicros) {
    const AttitudeLine line = published.attitude.read().line;
    mavlink::scaledPressure(payload, bootMillis(nowMicros), line.pressureMbar, 0.0f,
                            saturate16(line.temperatureC * 100.0));
    send(mavlink::kScaledPressure);
}

// Without a fix GPS_RAW_INT says so with its unknown values, and GLOBAL_POSITION_INT is not
// sent at all: its velocities have no unknown value, and zeros would read as standing still.
void TelemetryThread::position(uint64_t nowMicros) {
    // One snapshot: the freshness and the values sent belong to the same fix.
    const SatelliteRecord fix = published.satellite.read();
    const bool fresh = fixIsFresh(fix, nowMicros);
    const uint8_t fixType = fixTypeOf(fix, fresh);
    const bool fixed = fixType >= mavlink::GPS_FIX_TYPE_2D_FIX;
    const GroundVelocity::Velocity velocity =
        fixed ? groundVelocity.velocity(nowMicros) : GroundVelocity::Velocity();
    mavlink::GpsRaw raw;
    raw.fixType = fixType;
    if (fixed) {
        raw.lat = fix.latitudeE7;
        raw.lon = fix.longitudeE7;
        raw.altMm = fix.heightMslMm;
        raw.altEllipsoidMm = fix.heightEllipsoidMm;
        raw.horizontalAccuracyMm = fix.horizontalAccuracyMm;
        raw.verticalAccuracyMm = fix.verticalAccuracyMm;
        // The receiver's dilution of precision is not read: eph and epv carry its accuracies.
        raw.eph = centi16(fix.horizontalAccuracyMm * 1e-3);
        raw.epv = centi16(fix.verticalAccuracyMm * 1e-3);
    }
    if (velocity.known) {
        raw.velocityCms = centi16(velocity.speed);
        raw.courseCdeg = centi16(velocity.courseDeg) % 36000;
    }
    mavlink::gpsRawInt(payload, nowMicros, raw);
    send(mavlink::kGpsRawInt);
    if (fixed) {
        const int64_t relative =
            static_cast<int64_t>(fix.heightMslMm) - (haveHome ? homeHeightMm : fix.heightMslMm);
        const int16_t velocityNed[3] = {saturate16(velocity.north * 100.0),
                                        saturate16(velocity.east * 100.0),
                                        saturate16(-velocity.up * 100.0)};
        mavlink::globalPositionInt(payload, bootMillis(nowMicros), fix.latitudeE7, fix.longitudeE7,
                                   fix.heightMslMm, clamp32(relative), velocityNed,
                                   centi16(headingDegrees()) % 36000);
        send(mavlink::kGlobalPositionInt);
    }
    vfrHud(fix, fixed, velocity);
}

// Airspeed 0: there is no airspeed sensor, and the message has no unknown value for it.
void TelemetryThread::vfrHud(const SatelliteRecord& fix, bool fixed,
                             const GroundVelocity::Velocity& velocity) {
    const int16_t heading = static_cast<int16_t>(std::lround(headingDegrees()) % 360);
    mavlink::vfrHud(payload, 0.0f, static_cast<float>(velocity.speed),
                    fixed ? static_cast<float>(fix.heightMslMm * 1e-3) : 0.0f,
                    static_cast<float>(velocity.up), heading,
                    throttlePercent(published.control.read()));
    send(mavlink::kVfrHud);
}

void TelemetryThread::rc(uint64_t nowMicros) {
    const ControlRecord control = published.control.read();
    constexpr int kShown = ControlRecord::kChannelsShown;
    uint16_t channels[mavlink::kRcChannelFields];
    for (size_t i = 0; i < mavlink::kRcChannelFields; ++i) {
        channels[i] = i < static_cast<size_t>(kShown)
                          ? pulse16(control.channelShown(static_cast<int>(i)))
                          : mavlink::kUnknownU16;
    }
    mavlink::rcChannels(payload, bootMillis(nowMicros), channels, kShown, kUnknownRssi);
    send(mavlink::kRcChannels);
    static_assert(mavlink::kServoFields == kOutputChannelCount, "one servo field per output");
    uint16_t servos[mavlink::kServoFields];
    for (size_t i = 0; i < mavlink::kServoFields; ++i) {
        servos[i] = pulse16(control.commandUs[i]);
    }
    mavlink::servoOutputRaw(payload, static_cast<uint32_t>(nowMicros - bootMicros), servos);
    send(mavlink::kServoOutputRaw);
}

void TelemetryThread::autopilotVersion() {
    mavlink::autopilotVersion(
        payload,
        mavlink::MAV_PROTOCOL_CAPABILITY_MAVLINK2 | mavlink::MAV_PROTOCOL_CAPABILITY_PARAM_FLOAT,
        kFlightSoftwareVersion);
    send(mavlink::kAutopilotVersion);
}

// A line longer than one status text goes out in chunks of one id, the last one shorter than
// a full text (an empty one when the line fills its chunks exactly).
void TelemetryThread::sendStatusText(const char* text, bool problem) {
    const uint8_t severity = problem ? mavlink::MAV_SEVERITY_ERROR : mavlink::MAV_SEVERITY_INFO;
    const size_t length = std::strlen(text);
    if (length <= mavlink::kStatusTextLength) {
        mavlink::statusText(payload, severity, text, 0, 0);
        send(mavlink::kStatusText);
        return;
    }
    textId = static_cast<uint16_t>(textId == UINT16_MAX ? 1 : textId + 1);
    for (size_t at = 0, chunk = 0; at <= length; at += mavlink::kStatusTextLength, ++chunk) {
        mavlink::statusText(payload, severity, text + at, textId, static_cast<uint8_t>(chunk));
        send(mavlink::kStatusText);
        if (length - at < mavlink::kStatusTextLength) {
            break;
        }
    }
}

void TelemetryThread::sendParameter(size_t index) {
    const TelemetryParameters::Parameter& parameter = params.at(index);
    mavlink::paramValue(payload, parameter.id, parameter.value,
                        static_cast<uint16_t>(params.count()), static_cast<uint16_t>(index));
    send(mavlink::kParamValue);
}

// A message asked for by id (index: AVAILABLE_MODES' mode, 0 for all); false when it is none
// that is sent here, or has nothing to say yet (no home).
bool TelemetryThread::sendRequested(uint32_t id, int index, uint64_t nowMicros) {
    if (id == mavlink::kHeartbeat.id) {
        heartbeat();
    } else if (id == mavlink::kSysStatus.id) {
        sysStatus(nowMicros);
    } else if (id == mavlink::kSystemTime.id) {
        systemTime(nowMicros);
    } else if (id == mavlink::kAttitude.id) {
        attitude(nowMicros);
    } else if (id == mavlink::kScaledImu.id || id == mavlink::kScaledImu2.id) {
        imus(nowMicros);
    } else if (id == mavlink::kScaledPressure.id) {
        pressure(nowMicros);
    } else if (id == mavlink::kGpsRawInt.id || id == mavlink::kGlobalPositionInt.id ||
               id == mavlink::kVfrHud.id) {
        position(nowMicros);
    } else if (id == mavlink::kRcChannels.id || id == mavlink::kServoOutputRaw.id) {
        rc(nowMicros);
    } else if (id == mavlink::kAutopilotVersion.id) {
        autopilotVersion();
    } else if (id == mavlink::kProtocolVersion.id) {
        protocolVersion();
    } else if (id == mavlink::kAvailableModes.id) {
        availableModes(index);
    } else if (id == mavlink::kCurrentMode.id) {
        currentMode();
    } else if (id == mavlink::kExtendedSysState.id) {
        extendedSysState();
    } else if (id == mavlink::kBatteryStatus.id) {
        batteryStatus();
    } else if (id == mavlink::kHomePosition.id) {
        return homePosition();
    } else {
        return false;
    }
    return true;
}

// The drops a ground station cannot see otherwise: datagrams from other senders, requests
// beyond the answer budget. Sent once there is something to count.
void TelemetryThread::namedValues(uint64_t nowMicros) {
    const auto clampInt = [](uint64_t count) {
        return static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count);
    };
    if (theLink.ignored() > 0) {
        mavlink::namedValueInt(payload, bootMillis(nowMicros), "RX_FOREIGN",
                               clampInt(theLink.ignored()));
        send(mavlink::kNamedValueInt);
    }
    if (budget.refused() > 0) {
        mavlink::namedValueInt(payload, bootMillis(nowMicros), "RX_REFUSED",
                               clampInt(budget.refused()));
        send(mavlink::kNamedValueInt);
    }
}

void TelemetryThread::serveRequests(uint64_t nowMicros) {
    budget.refill(nowMicros);
    for (int round = 0; round < kDatagramsPerRound; ++round) {
        const size_t length = theLink.receive(datagram);
        if (length == 0) {
            return;
        }
        parser.begin(datagram, length);
        while (parser.next()) {
            answer(nowMicros);
        }
    }
}

namespace {

bool requestedHere(uint32_t id) {
    for (const MavlinkMessageKind& kind :
         {mavlink::kHeartbeat, mavlink::kSysStatus, mavlink::kSystemTime, mavlink::kAttitude,
          mavlink::kScaledImu, mavlink::kScaledImu2, mavlink::kScaledPressure, mavlink::kGpsRawInt,
          mavlink::kGlobalPositionInt, mavlink::kRcChannels, mavlink::kServoOutputRaw,
          mavlink::kAutopilotVersion, mavlink::kVfrHud, mavlink::kProtocolVersion,
          mavlink::kAvailableModes, mavlink::kCurrentMode, mavlink::kExtendedSysState,
          mavlink::kBatteryStatus, mavlink::kHomePosition}) {
        if (kind.id == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool TelemetryThread::forUs(uint8_t targetSystem) const {
    return targetSystem == 0 || targetSystem == framer.systemId();
}

// A request for us that the budget still has room for; the rest go unanswered.
bool TelemetryThread::admitted(size_t targetSystemAt, bool fullList) {
    if (!forUs(MavlinkPayload::readU8(parser.payload(), parser.payloadLength(), targetSystemAt))) {
        return false;
    }
    return fullList ? budget.takeList() : budget.takeAnswer();
}

void TelemetryThread::openSigning(const std::string& directory, uint64_t nowMicros) {
    projectDir = directory;
    std::string problem;
    const std::string keyPath = projectDir + kSigningKeyName;
    if (signing.loadKey(keyPath, problem) == MavlinkSigning::KeyState::Refused) {
        std::fprintf(stderr, "Telemetry signing off, read-only: %s %s\n", keyPath.c_str(),
                     problem.c_str());
        return;
    }
    if (!signing.hasKey()) {
        return;
    }
    std::string text;
    bool missing = false;
    if (projectfile::read(projectDir + kSigningStateName, text, problem, missing)) {
        signing.fromText(text);
    }
    storeSigningState(nowMicros);
}

void TelemetryThread::storeSigningState(uint64_t nowMicros) {
    signingStoredMicros = nowMicros;
    std::string problem;
    projectfile::replace(projectDir + kSigningStateName, signing.toText(nowMicros), problem);
}

void TelemetryThread::answer(uint64_t nowMicros) {
    const uint32_t id = parser.messageId();
    const uint8_t* in = parser.payload();
    const size_t length = parser.payloadLength();
    // With a key, only a frame signed with it, at a timestamp not taken before, may change
    // anything; the signature is checked once, as its timestamp is taken with it.
    const bool changesSomething = id == mavlink::kParamSet.id || id == mavlink::kCommandLong.id ||
                                  id == mavlink::kRequestDataStream.id;
    const bool trusted = changesSomething && signing.hasKey() && parser.isSigned() &&
                         signing.accept(parser.frame(), parser.frameLength(), parser.systemId(),
                                        parser.componentId(), nowMicros);

    if (id == mavlink::kParamRequestList.id) {
        if (admitted(mavlink::kTargetSystemOfList, true)) {
            for (size_t i = 0; i < params.count(); ++i) {
                sendParameter(i);
            }
        }
    } else if (id == mavlink::kParamRequestRead.id) {
        if (admitted(mavlink::kTargetSystemOfRead, false)) {
            answerParameterRead();
        }
    } else if (id == mavlink::kParamSet.id) {
        if (admitted(mavlink::kTargetSystemOfSet, false)) {
            answerParameterSet(trusted);
        }
    } else if (id == mavlink::kMissionRequestList.id) {
        if (admitted(mavlink::kMissionRequestListTargetSystem, false)) {
            mavlink::missionCount(
                payload, 0, parser.systemId(), parser.componentId(),
                MavlinkPayload::readU8(in, length, mavlink::kMissionRequestListType));
            send(mavlink::kMissionCount);
        }
    } else if (id == mavlink::kCommandLong.id) {
        if (admitted(mavlink::kCommandLongTargetSystem, false)) {
            answerCommand(nowMicros, trusted);
        }
    } else if (id == mavlink::kRequestDataStream.id) {
        if (admitted(mavlink::kRequestDataStreamTargetSystem, false)) {
            requestDataStream(nowMicros, trusted);
        }
    }
}

void TelemetryThread::answerParameterRead() {
    const uint8_t* in = parser.payload();
    const size_t length = parser.payloadLength();
    int index = MavlinkPayload::readI16(in, length, mavlink::kParamRequestReadIndex);
    if (index < 0) {
        char name[mavlink::kParamIdLength + 1];
        MavlinkPayload::readText(in, length, mavlink::kParamRequestReadId, mavlink::kParamIdLength,
                                 name);
        index = params.find(name);
    }
    if (index >= 0 && static_cast<size_t>(index) < params.count()) {
        sendParameter(static_cast<size_t>(index));
    }
}

namespace {

// What a signed ground station may change: in flight the telemetry rates (at the next round)
// and the control gains (at the next control pass); for the next start the output reversals
// and the level trims, which the control loop takes once as it starts.
struct WritableRate {
    const char* key;
    TelemetryGroup group;
};
constexpr WritableRate kWritableRates[] = {
    {"telemetry_status_hz", Status},     {"telemetry_attitude_hz", Attitude},
    {"telemetry_imu_hz", Imu},           {"telemetry_pressure_hz", Pressure},
    {"telemetry_position_hz", Position}, {"telemetry_rc_hz", Rc},
};
struct WritableGain {
    const char* key;
    double ControlGains::Gains::*gain;
};
constexpr WritableGain kWritableGains[] = {
    {"pitch_gain_p", &ControlGains::Gains::pitchP},
    {"pitch_gain_d", &ControlGains::Gains::pitchD},
    {"roll_gain_p", &ControlGains::Gains::rollP},
    {"roll_gain_d", &ControlGains::Gains::rollD},
};
constexpr const char* kNextStartKeys[] = {"output_0_reversed", "output_2_reversed",
                                          "output_3_reversed", "level_roll_deg", "level_pitch_deg"};

std::string settingKeyOf(const char* paramId) {
    for (const SettingInForce& setting : settingsInForce()) {
        if (setting.paramId == paramId) {
            return setting.key;
        }
    }
    return "";
}

int writableGroupOf(const std::string& key) {
    for (const WritableRate& rate : kWritableRates) {
        if (key == rate.key) {
            return rate.group;
        }
    }
    return -1;
}

const WritableGain* writableGainOf(const std::string& key) {
    for (const WritableGain& gain : kWritableGains) {
        if (key == gain.key) {
            return &gain;
        }
    }
    return nullptr;
}

bool takesEffectNextStart(const std::string& key) {
    for (const char* nextStart : kNextStartKeys) {
        if (key == nextStart) {
            return true;
        }
    }
    return false;
}

// The settings file's own rules decide whether the value is one the key takes.
bool valueFits(const std::string& key, const std::string& number) {
    std::istringstream line(key + " = " + number + "\n");
    std::ostringstream errors;
    parseSettings(line, kSettingsFileName, errors);
    return errors.str().empty();
}

}  // namespace

// Without a key, or from a frame not signed with it, nothing changes; a signed change of a
// writable value is stored in the settings file first, and refused when it cannot be.
void TelemetryThread::answerParameterSet(bool trusted) {
    char name[mavlink::kParamIdLength + 1];
    MavlinkPayload::readText(parser.payload(), parser.payloadLength(), mavlink::kParamSetId,
                             mavlink::kParamIdLength, name);
    const float value =
        MavlinkPayload::readF32(parser.payload(), parser.payloadLength(), mavlink::kParamSetValue);
    const int index = params.find(name);
    const std::string key = index >= 0 ? settingKeyOf(name) : "";
    const int group = writableGroupOf(key);
    const WritableGain* gain = writableGainOf(key);
    const bool nextStart = takesEffectNextStart(key);
    char number[32];
    std::snprintf(number, sizeof number, "%g", static_cast<double>(value));
    // Longer than one status text at most by a problem's words: sent in chunks.
    char text[ConsoleLines::kLineLength + 1];
    std::snprintf(text, sizeof text, "Read-only parameters: %s unchanged", name);
    std::string problem;
    if (!trusted || index < 0) {
        // read-only, as without a key
    } else if (group < 0 && gain == nullptr && !nextStart) {
        std::snprintf(text, sizeof text, "%s is read-only: unchanged", name);
    } else if (!std::isfinite(value) || !valueFits(key, number)) {
        std::snprintf(text, sizeof text, "%s unchanged: %s is out of its range", name, number);
    } else if (!storeSetting(key, number, problem)) {
        std::snprintf(text, sizeof text, "%s unchanged: not stored (%s)", name, problem.c_str());
    } else {
        double taken = value;
        if (group >= 0) {
            setGroupRate(group, value, roundMicros);
            taken = messageRates.hz(group);
        } else if (gain != nullptr) {
            ControlGains::Gains gains = controlGains().read();
            gains.*(gain->gain) = value;
            controlGains().put(gains);
        }
        params.set(static_cast<size_t>(index), taken);
        storeSigningState(roundMicros);
        std::snprintf(number, sizeof number, "%g", taken);
        appendSettingChange(key, number, roundMicros);
        std::snprintf(text, sizeof text,
                      nextStart ? "%s set to %g, stored: in force at the next start"
                                : "%s set to %g and stored",
                      name, taken);
    }
    if (index >= 0) {
        sendParameter(static_cast<size_t>(index));
    }
    sendStatusText(text, false);
}

bool TelemetryThread::storeSetting(const std::string& key, const std::string& value,
                                   std::string& problem) {
    const std::string path = projectDir + kSettingsFileName;
    std::string text;
    bool missing = false;
    if (!projectfile::read(path, text, problem, missing) && !missing) {
        return false;
    }
    return projectfile::replace(path, projectfile::withSetting(text, key, value), problem);
}

void TelemetryThread::setGroupRate(int group, double hz, uint64_t nowMicros) {
    messageRates.set(group, hz);
    dueMicros[group] = nowMicros;  // the new rate starts now
}

// Rates in Hz for a stream's groups; a stop turns them off (the status group keeps 1 Hz).
void TelemetryThread::requestDataStream(uint64_t nowMicros, bool trusted) {
    if (signing.hasKey() && !trusted) {
        return;
    }
    const uint8_t* in = parser.payload();
    const size_t length = parser.payloadLength();
    const unsigned groups = MessageRates::groupsOfStream(
        MavlinkPayload::readU8(in, length, mavlink::kRequestDataStreamId));
    const bool start =
        MavlinkPayload::readU8(in, length, mavlink::kRequestDataStreamStartStop) != 0;
    const double hz =
        start ? MavlinkPayload::readU16(in, length, mavlink::kRequestDataStreamRate) : 0;
    for (int group = 0; group < kGroups; ++group) {
        if ((groups & (1u << group)) != 0) {
            setGroupRate(group, hz, nowMicros);
        }
    }
}

// SET_MESSAGE_INTERVAL: -1 turns the message's group off, 0 brings back its rate from the
// settings, a positive interval (µs) sets the group's rate.
uint8_t TelemetryThread::setInterval(uint32_t messageId, float intervalMicros, uint64_t nowMicros) {
    const int group = MessageRates::groupOf(messageId);
    if (group < 0 || !std::isfinite(intervalMicros)) {
        return mavlink::MAV_RESULT_UNSUPPORTED;
    }
    double hz = 0.0;
    if (intervalMicros == 0.0f) {
        hz = settingsRates.hz(group);
    } else if (intervalMicros > 0.0f) {
        hz = 1e6 / intervalMicros;
    }
    setGroupRate(group, hz, nowMicros);
    return mavlink::MAV_RESULT_ACCEPTED;
}

// MESSAGE_INTERVAL: -1 for a group that is off, 0 for a message not sent periodically.
void TelemetryThread::messageInterval(uint32_t messageId) {
    const int group = MessageRates::groupOf(messageId);
    int32_t interval = 0;
    if (group >= 0) {
        const uint64_t period = messageRates.periodMicros(group);
        interval = period == 0 ? -1 : static_cast<int32_t>(period);
    }
    mavlink::messageInterval(payload, static_cast<uint16_t>(messageId), interval);
    send(mavlink::kMessageInterval);
}

void TelemetryThread::answerCommand(uint64_t nowMicros, bool trusted) {
    const uint8_t* in = parser.payload();
    const size_t length = parser.payloadLength();
    const uint16_t command = MavlinkPayload::readU16(in, length, mavlink::kCommandLongCommand);
    const float param1 = MavlinkPayload::readF32(in, length, mavlink::kCommandLongParam1);
    const float param2 = MavlinkPayload::readF32(in, length, mavlink::kCommandLongParam2);
    const bool idInParam1 = param1 >= 0.0f && param1 < 16777216.0f;
    const uint32_t idOfParam1 = idInParam1 ? static_cast<uint32_t>(param1) : UINT32_MAX;
    if (command == mavlink::MAV_CMD_SET_MESSAGE_INTERVAL ||
        command == mavlink::MAV_CMD_GET_MESSAGE_INTERVAL) {
        const bool setting = command == mavlink::MAV_CMD_SET_MESSAGE_INTERVAL;
        uint8_t result = mavlink::MAV_RESULT_ACCEPTED;
        if (!idInParam1) {
            result = mavlink::MAV_RESULT_UNSUPPORTED;
        } else if (setting && signing.hasKey() && !trusted) {
            result = mavlink::MAV_RESULT_DENIED;  // with a key, only a signed request
        } else if (setting) {
            result = setInterval(idOfParam1, param2, nowMicros);
        }
        mavlink::commandAck(payload, command, result, parser.systemId(), parser.componentId());
        send(mavlink::kCommandAck);
        if (result == mavlink::MAV_RESULT_ACCEPTED) {
            messageInterval(idOfParam1);
        }
        return;
    }
    uint32_t wanted = UINT32_MAX;
    if (command == mavlink::MAV_CMD_REQUEST_AUTOPILOT_CAPABILITIES) {
        wanted = mavlink::kAutopilotVersion.id;
    } else if (command == mavlink::MAV_CMD_GET_HOME_POSITION) {
        wanted = mavlink::kHomePosition.id;
    } else if (command == mavlink::MAV_CMD_REQUEST_MESSAGE) {
        wanted = idOfParam1;
    }
    uint8_t result = mavlink::MAV_RESULT_UNSUPPORTED;
    if (wanted != UINT32_MAX && requestedHere(wanted)) {
        // Home is sent once there is one; until then the request fails and may be repeated.
        result = wanted == mavlink::kHomePosition.id && !haveHome ? mavlink::MAV_RESULT_FAILED
                                                                  : mavlink::MAV_RESULT_ACCEPTED;
    }
    mavlink::commandAck(payload, command, result, parser.systemId(), parser.componentId());
    send(mavlink::kCommandAck);
    if (result == mavlink::MAV_RESULT_ACCEPTED) {
        const int index = param2 >= 1.0f && param2 <= 255.0f ? static_cast<int>(param2) : 0;
        sendRequested(wanted, index, nowMicros);
    }
}

void* TelemetryThread::body(void* self) {
    platform::set_thread_name(threadName::kTelemetry);
    auto* telemetry = static_cast<TelemetryThread*>(self);
    for (;;) {
        const uint64_t micros = wallMicros();
        telemetry->serviceOnce(micros);
        platform::usleep(static_cast<useconds_t>(telemetry->idleMicros(micros)));
    }
}

bool TelemetryThread::start() {
    pthread_t thread;
    return platform::thread_create(&thread, nullptr, body, this) == 0;
}

void startTelemetry(const Settings& settings) {
    static TelemetryThread telemetry;
    if (!settings.telemetryEnabled) {
        consoleLines().close();
        return;
    }
    consoleLines().open();
    std::string problem;
    telemetry.openSigning(projectDirectory, wallMicros());
    if (!telemetry.open(settings, wallMicros(), problem)) {
        consoleLines().close();
        std::fprintf(stderr, "Telemetry off: %s\n", problem.c_str());
        return;
    }
    if (!telemetry.start()) {
        consoleLines().close();
        std::fprintf(stderr, "Telemetry off: its thread cannot be created\n");
    }
}
