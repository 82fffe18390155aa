// Live telemetry: a thread at normal priority that samples the passes' published records at
// the rates of the settings, sends the MAVLink messages over the link, passes on the console lines
// as status texts and answers a ground station's requests read-only. Nothing it receives reaches
// the flight. Its sends never block and it allocates nothing per message.
#pragma once

#include <cstdint>
#include <string>

#include "flight/settings/Settings.h"
#include "flight/state/SatelliteRecord.h"
#include "flight/telemetry/AnswerBudget.h"
#include "flight/telemetry/GroundVelocity.h"
#include "flight/telemetry/MavlinkFrame.h"
#include "flight/telemetry/MavlinkParser.h"
#include "flight/telemetry/MavlinkPayload.h"
#include "flight/telemetry/MavlinkSigning.h"
#include "flight/telemetry/MessageRates.h"
#include "flight/telemetry/TelemetryLink.h"
#include "flight/telemetry/TelemetryParameters.h"

class TelemetryThread {
  public:
    // Message groups, each at one rate.
    using Group = TelemetryGroup;
    static constexpr uint64_t kLongestIdleMicros = 10000;  // how soon a request is answered
    static constexpr uint64_t kStaleFixMicros = 2000000;
    // Datagrams read in one round at most: the rest wait in the socket for the next round (or
    // are dropped by the kernel), so a flood never holds the thread from its periodic sends.
    static constexpr int kDatagramsPerRound = 32;

    TelemetryThread();
    TelemetryThread(const TelemetryThread&) = delete;
    TelemetryThread& operator=(const TelemetryThread&) = delete;

    // Opens the link to the settings' target and takes their rates; nowMicros starts the
    // boot time. False with the reason in problem.
    bool open(const Settings& settings, uint64_t nowMicros, std::string& problem);
    // One round: console lines, received requests, the messages that are due.
    void serviceOnce(uint64_t nowMicros);
    // Takes the signing key and state of the project directory: with a key every frame is
    // signed and a signed ground station may change the writable parameters. A key file that
    // is refused costs one line on standard error; telemetry stays read-only.
    void openSigning(const std::string& projectDir, uint64_t nowMicros);
    bool signs() const { return signing.hasKey(); }
    static constexpr uint64_t kSigningStoreMicros = 30000000;  // at least once a minute
    // How long the thread may sleep after a round.
    uint64_t idleMicros(uint64_t nowMicros) const;
    // Starts the thread through the seam; false when it cannot be created.
    bool start();

    const TelemetryLink& link() const { return theLink; }
    const MessageRates& rates() const { return messageRates; }
    TelemetryParameters& parameters() { return params; }

  private:
    static void* body(void* self);

    void send(const MavlinkMessageKind& kind);
    void sendGroup(Group group, uint64_t nowMicros);
    void sendStatusText(const char* text, bool problem);
    void sendParameter(size_t index);
    void serveRequests(uint64_t nowMicros);
    void answer(uint64_t nowMicros);
    // A request addressed to every system (0) or to ours.
    bool forUs(uint8_t targetSystem) const;

    void heartbeat();
    void sysStatus(uint64_t nowMicros);
    void systemTime(uint64_t nowMicros);
    void attitude(uint64_t nowMicros);
    void imus(uint64_t nowMicros);
    void pressure(uint64_t nowMicros);
    void position(uint64_t nowMicros);
    void rc(uint64_t nowMicros);
    void autopilotVersion();
    void protocolVersion();
    void availableModes(int index);
    void currentMode();
    bool homePosition();
    void extendedSysState();
    static uint16_t batteryMillivolts();
    void batteryStatus();
    void vfrHud(const SatelliteRecord& fix, bool fixed, const GroundVelocity::Velocity& velocity);
    bool admitted(size_t targetSystemAt, bool fullList);
    void answerParameterRead();
    void answerParameterSet(bool trusted);
    bool storeSetting(const std::string& key, const std::string& value, std::string& problem);
    void storeSigningState(uint64_t nowMicros);
    void answerCommand(uint64_t nowMicros, bool trusted);
    uint8_t setInterval(uint32_t messageId, float intervalMicros, uint64_t nowMicros);
    void messageInterval(uint32_t messageId);
    void requestDataStream(uint64_t nowMicros, bool trusted);
    void setGroupRate(int group, double hz, uint64_t nowMicros);
    void namedValues(uint64_t nowMicros);
    bool sendRequested(uint32_t id, int index, uint64_t nowMicros);
    bool fixIsFresh(const SatelliteRecord& fix, uint64_t nowMicros);
    void noteFix(uint64_t nowMicros);

    uint32_t bootMillis(uint64_t nowMicros) const;

    TelemetryLink theLink;
    MavlinkFrame framer;
    MavlinkParser parser;
    MavlinkPayload payload;
    TelemetryParameters params;
    uint8_t frame[MavlinkFrame::kMaxFrame + MavlinkSigning::kSignatureBlock] = {};
    uint8_t datagram[TelemetryLink::kMaxDatagram] = {};

    uint64_t bootMicros = 0;
    MessageRates messageRates;
    MessageRates settingsRates;  // as the settings set them: a request for the default
    AnswerBudget budget;
    bool toldOfStrangers = false;
    MavlinkSigning signing;
    std::string projectDir;
    uint64_t signingStoredMicros = 0;
    uint64_t roundMicros = 0;
    uint64_t dueMicros[kGroups] = {};
    uint16_t textId = 0;

    uint32_t lastFixCount = 0;
    uint64_t lastFixMicros = 0;
    GroundVelocity groundVelocity;
    // Home: the first 3D fix.
    bool haveHome = false;
    int32_t homeLatitudeE7 = 0;
    int32_t homeLongitudeE7 = 0;
    int32_t homeHeightMm = 0;
    uint64_t homeUnixMicros = 0;
    uint32_t shownMode = UINT32_MAX;  // the custom mode of the last heartbeat
};

// The program's telemetry. Started by the start-up, before its first console line, when the
// settings name a target; a link or thread that cannot be had costs one line on standard
// error, and the flight goes on without telemetry.
void startTelemetry(const Settings& settings);
