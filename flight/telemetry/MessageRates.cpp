/*
 * Keeps one rate per message group and translates message ids and stream ids into those groups.
 * Every rate goes in through set, which brings it into range, so periodMicros can turn it into a
 * send interval without further tests. The two lookups use fixed tables and touch no rates; a
 * caller finds the group first and then sets or reads its rate.
 */
#include "flight/telemetry/MessageRates.h"

#include <cmath>

#include "flight/telemetry/MavlinkMessages.h"

namespace {

struct MessageGroup {
    MavlinkMessageKind kind;
    TelemetryGroup group;
};

// groupOf searches this table, so a message left out of it counts as not periodic and gets -1.
constexpr MessageGroup kMessageGroups[] = {
    {mavlink::kHeartbeat, Status},
    {mavlink::kSysStatus, Status},
    {mavlink::kSystemTime, Status},
    {mavlink::kExtendedSysState, Status},
    {mavlink::kBatteryStatus, Status},
    {mavlink::kAttitude, Attitude},
    {mavlink::kScaledImu, Imu},
    {mavlink::kScaledImu2, Imu},
    {mavlink::kScaledPressure, Pressure},
    {mavlink::kGpsRawInt, Position},
    {mavlink::kGlobalPositionInt, Position},
    {mavlink::kVfrHud, Position},
    {mavlink::kRcChannels, Rc},
    {mavlink::kServoOutputRaw, Rc},
};

// Status is 0 and Rc is 5, so the masks run from 1 to 32 and all six groups together make 63.
constexpr unsigned bit(TelemetryGroup group) {
    return 1u << group;
}

// MAV_DATA_STREAM ids.
constexpr uint8_t kStreamAll = 0;
constexpr uint8_t kStreamRawSensors = 1;
constexpr uint8_t kStreamExtendedStatus = 2;
constexpr uint8_t kStreamRcChannels = 3;
constexpr uint8_t kStreamRawController = 4;
constexpr uint8_t kStreamPosition = 6;
constexpr uint8_t kStreamExtra1 = 10;
constexpr uint8_t kStreamExtra2 = 11;

}  // namespace

void MessageRates::fromSettings(const Settings& settings) {
    set(Status, settings.telemetryStatusHz);
    set(Attitude, settings.telemetryAttitudeHz);
    set(Imu, settings.telemetryImuHz);
    set(Pressure, settings.telemetryPressureHz);
    set(Position, settings.telemetryPositionHz);
    set(Rc, settings.telemetryRcHz);
}

// An unknown group is ignored here, but hz and periodMicros index rates directly and need a group
// from 0 to kGroups - 1.
void MessageRates::set(int group, double hz) {
    if (group < 0 || group >= kGroups) {
        return;
    }
    // Written as a negation so that NaN, which fails every comparison, becomes 0 as well.
    if (!(hz > 0.0)) {
        hz = 0.0;
    } else if (hz > kFastestHz) {
        hz = kFastestHz;
    }
    // Comes after the general limits so that a request to turn the status group off ends at 1 Hz,
    // not at 0.
    if (group == Status && hz < kSlowestStatusHz) {
        hz = kSlowestStatusHz;
    }
    rates[group] = hz;
}

// Rounded to whole microseconds: 130 Hz gives 7692. A rate of 0 is handled apart, as it would
// divide by zero.
uint64_t MessageRates::periodMicros(int group) const {
    const double hz = rates[group];
    return hz > 0.0 ? static_cast<uint64_t>(std::llround(1e6 / hz)) : 0;
}

int MessageRates::groupOf(uint32_t messageId) {
    for (const MessageGroup& entry : kMessageGroups) {
        if (entry.kind.id == messageId) {
            return entry.group;
        }
    }
    return -1;
}

// A stream may stand for several groups: the raw sensors give 4 | 8 = 12, the IMU and pressure
// bits. Different streams may also share one, as the position and extra 2 streams do, so either of
// them changes the same rate.
unsigned MessageRates::groupsOfStream(uint8_t streamId) {
    switch (streamId) {
        case kStreamAll:
            return bit(Status) | bit(Attitude) | bit(Imu) | bit(Pressure) | bit(Position) | bit(Rc);
        case kStreamRawSensors:
            return bit(Imu) | bit(Pressure);
        case kStreamExtendedStatus:
            return bit(Status);
        case kStreamRcChannels:
        case kStreamRawController:
            return bit(Rc);
        case kStreamPosition:
        case kStreamExtra2:
            return bit(Position);
        case kStreamExtra1:
            return bit(Attitude);
        default:
            return 0;
    }
}
