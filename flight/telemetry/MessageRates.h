// The rates of the periodic message groups: from the settings at the start, then as a ground
// station asks (SET_MESSAGE_INTERVAL for one message's group, REQUEST_DATA_STREAM for a
// stream's groups) until the next start; nothing is stored. A group's messages share one rate,
// so asking for one message's interval sets its group's.
#pragma once

#include <cstdint>

#include "flight/settings/Settings.h"

enum TelemetryGroup { Status, Attitude, Imu, Pressure, Position, Rc, kGroups };

class MessageRates {
  public:
    static constexpr double kFastestHz = 130;
    // HEARTBEAT is in the status group: a ground station takes the link for lost without it.
    static constexpr double kSlowestStatusHz = 1;

    void fromSettings(const Settings& settings);
    // hz 0 turns the group off (the status group keeps its slowest rate); out-of-range rates
    // are brought into 0 to kFastestHz.
    void set(int group, double hz);
    double hz(int group) const { return rates[group]; }
    // Microseconds between two sends; 0: the group is off.
    uint64_t periodMicros(int group) const;

    // The group a message belongs to, or -1 for one that is not sent periodically.
    static int groupOf(uint32_t messageId);
    // REQUEST_DATA_STREAM's stream ids: a bit per group the stream stands for (0: none).
    static unsigned groupsOfStream(uint8_t streamId);

  private:
    double rates[kGroups] = {};
};
