/*
 * Turns flight values into MAVLink payload bytes and answers two questions about message ids. Each
 * encoder chains appends on the caller's payload, so the order and width of those calls are the
 * wire layout: base fields by falling size, then extension fields in declared order. No encoder
 * resets the payload, so each message has to start from an empty one and be framed with the id and
 * CRC_EXTRA of its own kind. The lookups scan constant tables and keep no state.
 */
#include "flight/telemetry/MavlinkMessages.h"

#include <initializer_list>

namespace mavlink {

namespace {

// A parser given crcExtraOf steps over a message missing here without testing its checksum, so an
// id in kPassedOver needs an entry here too.
constexpr MavlinkMessageKind kKnown[] = {
    kHeartbeat,
    kSysStatus,
    kSystemTime,
    kParamRequestRead,
    kParamRequestList,
    kParamValue,
    kParamSet,
    kGpsRawInt,
    kScaledImu,
    kScaledPressure,
    kAttitude,
    kGlobalPositionInt,
    kServoOutputRaw,
    kMissionRequestList,
    kMissionCount,
    kRcChannels,
    kCommandLong,
    kCommandAck,
    kScaledImu2,
    kAutopilotVersion,
    kStatusText,
    kRequestDataStream,
    kVfrHud,
    kBatteryStatus,
    kHomePosition,
    kMessageInterval,
    kExtendedSysState,
    kNamedValueInt,
    kProtocolVersion,
    kAvailableModes,
    kCurrentMode,
    // Sent by ground stations and passed over (see isPassedOver).
    kPing,
    kSetMode,
    kMissionRequest,
    kMissionSetCurrent,
    kMissionClearAll,
    kMissionAck,
    kMissionRequestInt,
    kManualControl,
    kRcChannelsOverride,
    kMissionItemInt,
    kCommandInt,
    kFileTransferProtocol,
    kTimesync,
    kLogRequestList,
    kParamExtRequestList,
};

constexpr uint32_t kPassedOver[] = {
    kMissionAck.id,
    kTimesync.id,
    kMissionRequestInt.id,
    kMissionRequest.id,
    kManualControl.id,
    kRcChannelsOverride.id,
    kParamExtRequestList.id,
    kFileTransferProtocol.id,
    kSetMode.id,
    kMissionItemInt.id,
    kMissionClearAll.id,
    kMissionSetCurrent.id,
    kCommandInt.id,
    kPing.id,
    kLogRequestList.id,
    kCommandAck.id,
};

// Both fields are signed so that -1 can mean unknown; it goes out as FF for the percentage and FF
// FF for the current.
constexpr int8_t kUnknownBatteryRemaining = -1;
constexpr int16_t kUnknownCurrent = -1;

}  // namespace

bool isPassedOver(uint32_t messageId) {
    for (uint32_t id : kPassedOver) {
        if (id == messageId) {
            return true;
        }
    }
    // These have encoders below, yet need no answer when they arrive from the other side.
    return messageId == kHeartbeat.id || messageId == kSystemTime.id ||
           messageId == kMissionCount.id;
}

// Widens the 8-bit value to int so that -1 lies outside its range of 0 to 255: id 0 gives 50, id 3
// gives -1.
int crcExtraOf(uint32_t messageId) {
    for (const MavlinkMessageKind& kind : kKnown) {
        if (kind.id == messageId) {
            return kind.crcExtra;
        }
    }
    return -1;
}

// customMode leads on the wire, unlike in the parameters, because it is the only four-byte field:
// 4 + 5 x 1 = 9 bytes.
void heartbeat(MavlinkPayload& out, uint8_t type, uint8_t autopilot, uint8_t baseMode,
               uint32_t customMode, uint8_t systemStatus) {
    out.u32(customMode).u8(type).u8(autopilot).u8(baseMode).u8(systemStatus).u8(MAVLINK_VERSION);
}

void sysStatus(MavlinkPayload& out, uint32_t present, uint32_t enabled, uint32_t health,
               uint16_t errorsComm, uint16_t batteryMillivolts) {
    out.u32(present).u32(enabled).u32(health);
    out.u16(0);                                       // load: not measured
    out.u16(batteryMillivolts).i16(kUnknownCurrent);  // no current sensor
    out.u16(0).u16(errorsComm);                       // drop_rate_comm, errors_comm
    out.u16(0).u16(0).u16(0).u16(0);                  // errors_count1..4
    out.i8(kUnknownBatteryRemaining);
}

void systemTime(MavlinkPayload& out, uint64_t unixMicros, uint32_t bootMillis) {
    out.u64(unixMicros).u32(bootMillis);
}

void attitude(MavlinkPayload& out, uint32_t bootMillis, float roll, float pitch, float yaw,
              float rollSpeed, float pitchSpeed, float yawSpeed) {
    out.u32(bootMillis).f32(roll).f32(pitch).f32(yaw).f32(rollSpeed).f32(pitchSpeed).f32(yawSpeed);
}

void scaledImu(MavlinkPayload& out, uint32_t bootMillis, const int16_t acceleration[3],
               const int16_t rate[3], const int16_t field[3]) {
    out.u32(bootMillis);
    // The array parameters are plain pointers, so they can be listed and walked in turn; each must
    // hold three values. This brings the base fields to 4 + 3 x 6 = 22 bytes, and the temperature
    // after them is an extension.
    for (const int16_t* triple : {acceleration, rate, field}) {
        out.i16(triple[0]).i16(triple[1]).i16(triple[2]);
    }
    out.i16(0);  // temperature: not measured
}

void scaledPressure(MavlinkPayload& out, uint32_t bootMillis, float absoluteHpa,
                    float differentialHpa, int16_t temperatureCdeg) {
    out.u32(bootMillis).f32(absoluteHpa).f32(differentialHpa).i16(temperatureCdeg);
}

void gpsRawInt(MavlinkPayload& out, uint64_t micros, const GpsRaw& fix) {
    out.u64(micros).i32(fix.lat).i32(fix.lon).i32(fix.altMm);
    out.u16(fix.eph).u16(fix.epv).u16(fix.velocityCms).u16(fix.courseCdeg);
    out.u8(fix.fixType).u8(fix.satellites);
    // Extensions start here, which is why four-byte values follow single bytes. The base part ends
    // at 8 + 12 + 8 + 2 = 30 bytes; sorting these in by size would shift the fields before them.
    out.i32(fix.altEllipsoidMm).u32(fix.horizontalAccuracyMm).u32(fix.verticalAccuracyMm);
    out.u32(0).u32(0).u16(0);  // vel_acc, hdg_acc, yaw: none
}

void globalPositionInt(MavlinkPayload& out, uint32_t bootMillis, int32_t lat, int32_t lon,
                       int32_t altMm, int32_t relativeAltMm, const int16_t velocityNed[3],
                       uint16_t headingCdeg) {
    out.u32(bootMillis).i32(lat).i32(lon).i32(altMm).i32(relativeAltMm);
    out.i16(velocityNed[0]).i16(velocityNed[1]).i16(velocityNed[2]);
    out.u16(headingCdeg);
}

void vfrHud(MavlinkPayload& out, float airspeed, float groundspeed, float altitude, float climb,
            int16_t headingDeg, uint16_t throttlePercent) {
    out.f32(airspeed).f32(groundspeed).f32(altitude).f32(climb).i16(headingDeg);
    out.u16(throttlePercent);
}

void homePosition(MavlinkPayload& out, int32_t lat, int32_t lon, int32_t altMm,
                  uint64_t unixMicros) {
    out.i32(lat).i32(lon).i32(altMm);
    out.f32(0.0f).f32(0.0f).f32(0.0f);            // the local frame's origin is home itself
    out.f32(1.0f).f32(0.0f).f32(0.0f).f32(0.0f);  // q: no rotation
    out.f32(0.0f).f32(0.0f).f32(0.0f);            // approach: none
    // An extension, so this eight-byte field stays behind the 52 bytes of base fields instead of
    // leading them.
    out.u64(unixMicros);
}

void extendedSysState(MavlinkPayload& out, uint8_t vtolState, uint8_t landedState) {
    out.u8(vtolState).u8(landedState);
}

void protocolVersion(MavlinkPayload& out, uint16_t version, uint16_t oldest, uint16_t newest) {
    out.u16(version).u16(oldest).u16(newest);
    out.zeros(8 + 8);  // hashes of the definitions and of the library: none kept
}

void availableMode(MavlinkPayload& out, uint8_t count, uint8_t index, uint8_t standardMode,
                   uint32_t customMode, const char* name) {
    out.u32(customMode).u32(0);  // properties: none (a mode the pilot may select)
    out.u8(count).u8(index).u8(standardMode).text(name, kAvailableModesNameLength);
}

void currentMode(MavlinkPayload& out, uint8_t standardMode, uint32_t customMode) {
    // The mode goes in twice, as the current and as the intended one, so a receiver sees no change
    // pending.
    out.u32(customMode).u32(customMode).u8(standardMode);
}

void messageInterval(MavlinkPayload& out, uint16_t messageId, int32_t intervalMicros) {
    out.i32(intervalMicros).u16(messageId);
}

// A name of exactly ten characters fills its field without a terminator, and a longer one is cut,
// so names must differ within their first ten characters.
void namedValueInt(MavlinkPayload& out, uint32_t bootMillis, const char* name, int32_t value) {
    out.u32(bootMillis).i32(value).text(name, kNamedValueNameLength);
}

void batteryStatus(MavlinkPayload& out, uint16_t millivolts, int8_t remainingPercent) {
    out.i32(-1).i32(-1);  // consumed charge and energy: not measured
    out.i16(INT16_MAX);   // temperature: unknown
    out.u16(millivolts);
    // Starts at 1 because the total already fills the first slot: 11100 mV gives 11100 and then
    // nine times 65535. Writing fewer slots would pull the later fields forward.
    for (size_t cell = 1; cell < kBatteryCells; ++cell) {
        out.u16(kUnknownU16);
    }
    out.i16(kUnknownCurrent).u8(0).u8(MAV_BATTERY_FUNCTION_ALL).u8(MAV_BATTERY_TYPE_LIPO);
    out.i8(remainingPercent);
}

void rcChannels(MavlinkPayload& out, uint32_t bootMillis, const uint16_t channels[18],
                uint8_t channelCount, uint8_t rssi) {
    out.u32(bootMillis);
    // All 18 slots go out whatever channelCount says, so the array must hold 18 values, and the
    // unused ones are sent as the caller filled them.
    for (size_t i = 0; i < kRcChannelFields; ++i) {
        out.u16(channels[i]);
    }
    out.u8(channelCount).u8(rssi);
}

void servoOutputRaw(MavlinkPayload& out, uint32_t micros, const uint16_t servos[8]) {
    out.u32(micros);
    for (size_t i = 0; i < kServoFields; ++i) {
        out.u16(servos[i]);
    }
    out.u8(0);  // port
}

void statusText(MavlinkPayload& out, uint8_t severity, const char* text, uint16_t id,
                uint8_t chunk) {
    // Text beyond 50 characters is dropped here; a longer one has to be split by the caller into
    // messages that share an id and count up chunk. Both are extensions, hence a two-byte field
    // after the text.
    out.u8(severity).text(text, kStatusTextLength).u16(id).u8(chunk);
}

void paramValue(MavlinkPayload& out, const char* id, float value, uint16_t count, uint16_t index) {
    // The type is fixed, so a parameter that is a whole number by nature must also be passed as a
    // float value.
    out.f32(value).u16(count).u16(index).text(id, kParamIdLength).u8(MAV_PARAM_TYPE_REAL32);
}

void missionCount(MavlinkPayload& out, uint16_t count, uint8_t targetSystem,
                  uint8_t targetComponent, uint8_t missionType) {
    // The base part is the first four bytes; missionType and the four-byte zero are extensions, so
    // they are not sorted by size.
    out.u16(count).u8(targetSystem).u8(targetComponent).u8(missionType).u32(0);
}

void commandAck(MavlinkPayload& out, uint16_t command, uint8_t result, uint8_t targetSystem,
                uint8_t targetComponent) {
    // The base part ends after the result, at three bytes. Progress, the second result value and
    // the target follow as extensions in declared order, which puts a four-byte field between
    // single bytes.
    out.u16(command).u8(result).u8(0).i32(0).u8(targetSystem).u8(targetComponent);
}

void autopilotVersion(MavlinkPayload& out, uint64_t capabilities, uint32_t flightSwVersion) {
    out.u64(capabilities).u64(0);                   // uid: none
    out.u32(flightSwVersion).u32(0).u32(0).u32(0);  // middleware, os, board versions
    out.u16(0).u16(0);                              // vendor, product
    // Byte arrays sort by their element size, so these 24 bytes come after the two-byte fields: 16
    // + 16 + 4 + 24 = 60 in all.
    out.zeros(8 * 3);                               // custom version hashes
}

}  // namespace mavlink
