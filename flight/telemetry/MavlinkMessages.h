// The MAVLink messages Halvane sends and answers, from the common message set: ids,
// CRC_EXTRA, the enumerations used, and one encoder per sent message that appends the fields
// in wire order. Units are MAVLink's: angles in rad, rates in rad/s, accelerations in mG,
// angular rates in mrad/s, fields in mgauss, pressure in hPa, temperatures in cdegC, positions
// in degE7 and mm, pulse widths in µs.
#pragma once

#include <cstdint>

#include "flight/telemetry/MavlinkMessageKind.h"
#include "flight/telemetry/MavlinkPayload.h"

namespace mavlink {

constexpr MavlinkMessageKind kHeartbeat{0, 50};
constexpr MavlinkMessageKind kSysStatus{1, 124};
constexpr MavlinkMessageKind kSystemTime{2, 137};
constexpr MavlinkMessageKind kParamRequestRead{20, 214};
constexpr MavlinkMessageKind kParamRequestList{21, 159};
constexpr MavlinkMessageKind kParamValue{22, 220};
constexpr MavlinkMessageKind kParamSet{23, 168};
constexpr MavlinkMessageKind kGpsRawInt{24, 24};
constexpr MavlinkMessageKind kScaledImu{26, 170};
constexpr MavlinkMessageKind kScaledPressure{29, 115};
constexpr MavlinkMessageKind kAttitude{30, 39};
constexpr MavlinkMessageKind kGlobalPositionInt{33, 104};
constexpr MavlinkMessageKind kServoOutputRaw{36, 222};
constexpr MavlinkMessageKind kMissionRequestList{43, 132};
constexpr MavlinkMessageKind kMissionCount{44, 221};
constexpr MavlinkMessageKind kRcChannels{65, 118};
constexpr MavlinkMessageKind kRequestDataStream{66, 148};
constexpr MavlinkMessageKind kVfrHud{74, 20};
constexpr MavlinkMessageKind kCommandLong{76, 152};
constexpr MavlinkMessageKind kCommandAck{77, 143};
constexpr MavlinkMessageKind kScaledImu2{116, 76};
constexpr MavlinkMessageKind kBatteryStatus{147, 154};
constexpr MavlinkMessageKind kAutopilotVersion{148, 178};
constexpr MavlinkMessageKind kHomePosition{242, 104};
constexpr MavlinkMessageKind kMessageInterval{244, 95};
constexpr MavlinkMessageKind kExtendedSysState{245, 130};
constexpr MavlinkMessageKind kNamedValueInt{252, 44};
constexpr MavlinkMessageKind kStatusText{253, 83};
constexpr MavlinkMessageKind kProtocolVersion{300, 217};
constexpr MavlinkMessageKind kAvailableModes{435, 134};
constexpr MavlinkMessageKind kCurrentMode{436, 193};

// Sent by ground stations and read only to be passed over.
constexpr MavlinkMessageKind kPing{4, 237};
constexpr MavlinkMessageKind kSetMode{11, 89};
constexpr MavlinkMessageKind kMissionRequest{40, 230};
constexpr MavlinkMessageKind kMissionSetCurrent{41, 28};
constexpr MavlinkMessageKind kMissionClearAll{45, 232};
constexpr MavlinkMessageKind kMissionAck{47, 153};
constexpr MavlinkMessageKind kMissionRequestInt{51, 196};
constexpr MavlinkMessageKind kManualControl{69, 243};
constexpr MavlinkMessageKind kRcChannelsOverride{70, 124};
constexpr MavlinkMessageKind kMissionItemInt{73, 38};
constexpr MavlinkMessageKind kCommandInt{75, 158};
constexpr MavlinkMessageKind kFileTransferProtocol{110, 84};
constexpr MavlinkMessageKind kTimesync{111, 34};
constexpr MavlinkMessageKind kLogRequestList{117, 128};
constexpr MavlinkMessageKind kParamExtRequestList{321, 88};

// The CRC_EXTRA of any message above, or -1 for one this side does not know.
int crcExtraOf(uint32_t messageId);
// Messages a ground station sends that need no answer (its heartbeat, time sync, mission
// handshakes, ...): sound frames of them are read and passed over, not counted as errors.
bool isPassedOver(uint32_t messageId);

// Enumerations (values as the common message set defines them).
constexpr uint8_t MAV_TYPE_FIXED_WING = 1;
constexpr uint8_t MAV_AUTOPILOT_GENERIC = 0;
constexpr uint8_t MAV_MODE_FLAG_CUSTOM_MODE_ENABLED = 1;
constexpr uint8_t MAV_MODE_FLAG_STABILIZE_ENABLED = 16;
constexpr uint8_t MAV_MODE_FLAG_MANUAL_INPUT_ENABLED = 64;
constexpr uint8_t MAV_MODE_FLAG_SAFETY_ARMED = 128;
constexpr uint8_t MAV_STATE_STANDBY = 3;
constexpr uint8_t MAV_STATE_ACTIVE = 4;
constexpr uint8_t MAV_STATE_CRITICAL = 5;
constexpr uint8_t MAVLINK_VERSION = 3;
// The fixed-wing custom modes the ground stations name: 0 MANUAL, 2 STABILIZE.
constexpr uint32_t kCustomModeManual = 0;
constexpr uint32_t kCustomModeStabilised = 2;
constexpr uint8_t MAV_STANDARD_MODE_NON_STANDARD = 0;
constexpr uint8_t MAV_VTOL_STATE_UNDEFINED = 0;
constexpr uint8_t MAV_LANDED_STATE_UNDEFINED = 0;
constexpr uint8_t MAV_BATTERY_FUNCTION_ALL = 1;
constexpr uint8_t MAV_BATTERY_TYPE_LIPO = 1;
constexpr uint16_t kProtocolVersionCurrent = 200;
constexpr uint16_t kProtocolVersionOldest = 100;

constexpr uint32_t MAV_SYS_STATUS_SENSOR_3D_GYRO = 1;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_3D_ACCEL = 2;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_3D_MAG = 4;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_ABSOLUTE_PRESSURE = 8;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_GPS = 32;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_ATTITUDE_STABILIZATION = 2048;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_MOTOR_OUTPUTS = 32768;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_RC_RECEIVER = 65536;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_3D_GYRO2 = 131072;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_3D_ACCEL2 = 262144;
constexpr uint32_t MAV_SYS_STATUS_SENSOR_3D_MAG2 = 524288;
constexpr uint32_t MAV_SYS_STATUS_AHRS = 2097152;

constexpr uint8_t GPS_FIX_TYPE_NO_GPS = 0;
constexpr uint8_t GPS_FIX_TYPE_NO_FIX = 1;
constexpr uint8_t GPS_FIX_TYPE_2D_FIX = 2;
constexpr uint8_t GPS_FIX_TYPE_3D_FIX = 3;

constexpr uint8_t MAV_SEVERITY_ERROR = 3;
constexpr uint8_t MAV_SEVERITY_WARNING = 4;
constexpr uint8_t MAV_SEVERITY_INFO = 6;

constexpr uint8_t MAV_PARAM_TYPE_REAL32 = 9;
constexpr uint8_t MAV_RESULT_ACCEPTED = 0;
constexpr uint8_t MAV_RESULT_UNSUPPORTED = 3;
constexpr uint16_t MAV_CMD_REQUEST_AUTOPILOT_CAPABILITIES = 520;
constexpr uint16_t MAV_CMD_REQUEST_MESSAGE = 512;
constexpr uint16_t MAV_CMD_GET_HOME_POSITION = 410;
constexpr uint16_t MAV_CMD_GET_MESSAGE_INTERVAL = 510;
constexpr uint16_t MAV_CMD_SET_MESSAGE_INTERVAL = 511;
constexpr uint8_t MAV_RESULT_DENIED = 2;
constexpr uint8_t MAV_RESULT_FAILED = 4;
constexpr uint64_t MAV_PROTOCOL_CAPABILITY_PARAM_FLOAT = 2;
constexpr uint64_t MAV_PROTOCOL_CAPABILITY_MAVLINK2 = 8192;

constexpr uint16_t kUnknownU16 = UINT16_MAX;
constexpr size_t kParamIdLength = 16;
constexpr size_t kStatusTextLength = 50;
constexpr size_t kRcChannelFields = 18;
constexpr size_t kServoFields = 8;

// Fields of the received messages: offsets into the payload.
constexpr size_t kParamRequestReadIndex = 0;  // int16, -1: by name
constexpr size_t kParamRequestReadId = 4;     // char[16]
constexpr size_t kParamSetId = 6;             // char[16]
constexpr size_t kMissionRequestListTargetSystem = 0;
constexpr size_t kMissionRequestListType = 2;  // extension
constexpr size_t kCommandLongParam1 = 0;       // float
constexpr size_t kCommandLongParam2 = 4;       // float
constexpr size_t kCommandLongCommand = 28;     // uint16
constexpr size_t kCommandLongTargetSystem = 30;
constexpr size_t kTargetSystemOfList = 0;     // PARAM_REQUEST_LIST
constexpr size_t kTargetSystemOfRead = 2;     // PARAM_REQUEST_READ
constexpr size_t kTargetSystemOfSet = 4;      // PARAM_SET
constexpr size_t kParamSetValue = 0;          // float
constexpr size_t kRequestDataStreamRate = 0;  // uint16, Hz
constexpr size_t kRequestDataStreamTargetSystem = 2;
constexpr size_t kRequestDataStreamId = 4;
constexpr size_t kRequestDataStreamStartStop = 5;
constexpr size_t kAvailableModesNameLength = 35;
constexpr size_t kNamedValueNameLength = 10;
constexpr size_t kBatteryCells = 10;

void heartbeat(MavlinkPayload& out, uint8_t type, uint8_t autopilot, uint8_t baseMode,
               uint32_t customMode, uint8_t systemStatus);
// `batteryMillivolts`: kUnknownU16 without a usable battery reading.
void sysStatus(MavlinkPayload& out, uint32_t present, uint32_t enabled, uint32_t health,
               uint16_t errorsComm, uint16_t batteryMillivolts = kUnknownU16);
void systemTime(MavlinkPayload& out, uint64_t unixMicros, uint32_t bootMillis);
void attitude(MavlinkPayload& out, uint32_t bootMillis, float roll, float pitch, float yaw,
              float rollSpeed, float pitchSpeed, float yawSpeed);
// SCALED_IMU and SCALED_IMU2 share their layout: x, y, z of each.
void scaledImu(MavlinkPayload& out, uint32_t bootMillis, const int16_t acceleration[3],
               const int16_t rate[3], const int16_t field[3]);
void scaledPressure(MavlinkPayload& out, uint32_t bootMillis, float absoluteHpa,
                    float differentialHpa, int16_t temperatureCdeg);
// What GPS_RAW_INT carries; the defaults are its values without a fix.
struct GpsRaw {
    int32_t lat = 0, lon = 0, altMm = 0;
    uint16_t eph = kUnknownU16, epv = kUnknownU16;  // cm
    uint16_t velocityCms = kUnknownU16, courseCdeg = kUnknownU16;
    uint8_t fixType = GPS_FIX_TYPE_NO_GPS;
    uint8_t satellites = UINT8_MAX;
    int32_t altEllipsoidMm = 0;
    uint32_t horizontalAccuracyMm = 0, verticalAccuracyMm = 0;
};
void gpsRawInt(MavlinkPayload& out, uint64_t micros, const GpsRaw& fix);
// Velocities in cm/s north, east, down; heading in cdeg or kUnknownU16.
void globalPositionInt(MavlinkPayload& out, uint32_t bootMillis, int32_t lat, int32_t lon,
                       int32_t altMm, int32_t relativeAltMm, const int16_t velocityNed[3],
                       uint16_t headingCdeg);
void vfrHud(MavlinkPayload& out, float airspeed, float groundspeed, float altitude, float climb,
            int16_t headingDeg, uint16_t throttlePercent);
void homePosition(MavlinkPayload& out, int32_t lat, int32_t lon, int32_t altMm,
                  uint64_t unixMicros);
void extendedSysState(MavlinkPayload& out, uint8_t vtolState, uint8_t landedState);
void protocolVersion(MavlinkPayload& out, uint16_t version, uint16_t oldest, uint16_t newest);
void availableMode(MavlinkPayload& out, uint8_t count, uint8_t index, uint8_t standardMode,
                   uint32_t customMode, const char* name);
void currentMode(MavlinkPayload& out, uint8_t standardMode, uint32_t customMode);
void messageInterval(MavlinkPayload& out, uint16_t messageId, int32_t intervalMicros);
void namedValueInt(MavlinkPayload& out, uint32_t bootMillis, const char* name, int32_t value);
// One pack of unknown cell count: the total in the first cell, the rest unknown.
void batteryStatus(MavlinkPayload& out, uint16_t millivolts, int8_t remainingPercent);
void rcChannels(MavlinkPayload& out, uint32_t bootMillis, const uint16_t channels[18],
                uint8_t channelCount, uint8_t rssi);
void servoOutputRaw(MavlinkPayload& out, uint32_t micros, const uint16_t servos[8]);
void statusText(MavlinkPayload& out, uint8_t severity, const char* text, uint16_t id,
                uint8_t chunk);
void paramValue(MavlinkPayload& out, const char* id, float value, uint16_t count, uint16_t index);
void missionCount(MavlinkPayload& out, uint16_t count, uint8_t targetSystem,
                  uint8_t targetComponent, uint8_t missionType);
void commandAck(MavlinkPayload& out, uint16_t command, uint8_t result, uint8_t targetSystem,
                uint8_t targetComponent);
void autopilotVersion(MavlinkPayload& out, uint64_t capabilities, uint32_t flightSwVersion);

}  // namespace mavlink
