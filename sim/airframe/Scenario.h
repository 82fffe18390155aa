// A flight to play: the pilot's sticks and mode switch over time, named phases, disturbances,
// the weather, how good the satellite receiver is, the aircraft's start and faults on the
// board, as read from a scenario file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/airframe/Airframe.h"
#include "sim/board/VirtualBoard.h"
#include "sim/world/ReceiverSky.h"
#include "sim/world/Weather.h"

namespace sim {

class Scenario {
  public:
    static constexpr int kPilotChannels = 6;
    static constexpr int kThrottleChannel = 2;
    static constexpr int kModeSwitchChannel = 4;

    struct RcChange {
        double timeS = 0.0;
        double rampS = 0.0;  // 0: a step; otherwise a straight ramp from the value at timeS
        int channel = 0;
        int valueUs = 1500;
    };
    struct Phase {
        double startS = 0.0;
        std::string name;
    };
    enum class DisturbanceKind { RollRate, PitchRate, YawRate, RollOffset, PitchOffset };
    struct Disturbance {
        double timeS = 0.0;
        DisturbanceKind kind = DisturbanceKind::RollRate;
        double value = 0.0;  // rad/s for rates, rad for offsets
    };
    struct FaultEvent {
        double timeS = 0.0;
        std::string device;  // a device path, a file path or VirtualBoard::i2cName(address)
        Fault fault = Fault::None;
        int errnoValue = 0;
        int line = 0;  // in the scenario file, for messages
    };
    struct SignalEvent {
        double timeS = 0.0;
        bool present = true;
    };
    // The pack charged anew to a resting voltage (it then discharges and sags from there).
    struct BatteryEvent {
        double timeS = 0.0;
        double volts = 0.0;
    };

    std::string path;
    std::string name;
    double durationS = 0.0;  // 0: none suggested
    Airframe::Start start;
    std::array<int, kPilotChannels> initialRcUs{1500, 1500, 1090, 1500, 1000, 1500};
    std::vector<RcChange> rcChanges;        // in time order
    std::vector<Phase> phases;              // in time order
    std::vector<Disturbance> disturbances;  // in time order
    std::vector<FaultEvent> faults;         // in time order
    std::vector<SignalEvent> rcSignal;      // in time order
    std::vector<BatteryEvent> battery;      // in time order
    Weather weather;                        // calm unless the scenario says
    // In time order; before the first change the receiver is ReceiverSky's default one.
    std::vector<ReceiverSky::Quality> receiver;
    // The status the program is to end with (a start that must fail); empty: the program is
    // to run until the run ends.
    std::optional<int> expectedExit;

    // The pilot's channels 0 to 5 at a time.
    std::array<int, kPilotChannels> rcAt(double timeS) const;
    // The phase a time falls into; "" before the first phase.
    std::string phaseAt(double timeS) const;
    // Whether the receiver hears the transmitter at a time.
    bool rcSignalAt(double timeS) const;

    static const char* faultName(Fault fault);
    static const char* disturbanceName(DisturbanceKind kind);
};

}  // namespace sim
