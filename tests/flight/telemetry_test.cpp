// Telemetry on the virtual board's network: what goes out at which rate, the axes and units of
// the samples, the answers to a ground station, and that nothing received from elsewhere or
// sent into a full network holds the thread. The field layouts themselves are checked
// against node-mavlink in tests/telemetry.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "flight/Console.h"
#include "flight/FlightDevices.h"
#include "flight/loops/ControlLoop.h"
#include "flight/state/FlightState.h"
#include "flight/telemetry/ConsoleLines.h"
#include "flight/telemetry/GroundVelocity.h"
#include "flight/telemetry/MavlinkFrame.h"
#include "flight/telemetry/MavlinkMessages.h"
#include "flight/telemetry/MavlinkParser.h"
#include "flight/telemetry/MavlinkPayload.h"
#include "flight/telemetry/TelemetryThread.h"
#include "sim/board/VirtualBoard.h"
#include "tests/flight/FlightFakes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One received datagram, taken apart. The readers take byte offsets into the payload as it
// travels: MAVLink puts the larger fields first, so the offsets in the tests do not follow the
// order in which a message's fields are usually listed. The payload's length goes with each read
// because MAVLink 2 may cut zero bytes off the end, which leaves a field past the bytes received.
struct Message {
    uint32_t id;
    Bytes payload;
    std::string address;
    uint8_t system = 0;  // the sender's system id

    float f32(size_t at) const {
        return MavlinkPayload::readF32(payload.data(), payload.size(), at);
    }
    uint16_t u16(size_t at) const {
        return MavlinkPayload::readU16(payload.data(), payload.size(), at);
    }
    int16_t i16(size_t at) const {
        return MavlinkPayload::readI16(payload.data(), payload.size(), at);
    }
    uint8_t u8(size_t at) const {
        return MavlinkPayload::readU8(payload.data(), payload.size(), at);
    }
    // Joined from two 16-bit halves, the low one first: halves 0x2710 and 0x0001 give 0x12710. The
    // cast comes before the shift because a uint16_t would be promoted to a signed int, which
    // cannot hold a high half of 0x8000 or more moved up by 16 bits.
    uint32_t u32(size_t at) const { return u16(at) | (static_cast<uint32_t>(u16(at + 2)) << 16); }
    std::string text(size_t at, size_t size) const {
        // One char more than the field, and zeroed, so that a text filling its field completely
        // still ends. Returning the pointer builds the string up to the first zero, which drops
        // the padding of shorter texts.
        std::vector<char> out(size + 1);
        MavlinkPayload::readText(payload.data(), payload.size(), at, size, out.data());
        return out.data();
    }
};

// Builds the bytes a ground station would send. The checksum seed comes from the kind, so the
// frame passes the receiver's check only where both sides hold the same seed for that id. The
// framer is static: what it keeps from one frame to the next runs on across the tests.
Bytes frameOf(const MavlinkMessageKind& kind, const MavlinkPayload& payload) {
    static MavlinkFrame framer;
    uint8_t out[MavlinkFrame::kMaxFrame];
    const size_t length =
        framer.encode(kind.id, kind.crcExtra, payload.data(), payload.length(), out);
    return Bytes(out, out + length);
}

// Runs the telemetry against the virtual network without a thread or a real clock. A test changes
// settingsHere and the published records first, then calls open(), moves time on with runFor() or
// a single round with answers(), and looks at what sent() returns.
class Telemetry : public ::testing::Test {
  protected:
    // In microseconds, like all the times handed to the telemetry here.
    static constexpr uint64_t kStart = 1'700'000'000'000'000ULL;

    // The board has to stand in for the system before open() reaches for the network. Host and
    // port are the same as the defaults of fromStation(), so what a test delivers without naming a
    // sender comes from the configured target.
    void SetUp() override {
        board.install();
        resetFlightState();
        settingsHere.telemetryEnabled = true;
        settingsHere.telemetryHost = "127.0.0.1";
        settingsHere.telemetryPort = 14550;
    }
    void TearDown() override { board.uninstall(); }

    // The published records and the LED status are globals that outlive the fixture; without this
    // a test would start with the values of the one before. It is also called between the cases of
    // a single test.
    static void resetFlightState() {
        published.reset();
        ledStatus.reset();
    }

    // Returns void because ASSERT_TRUE needs it, and a failure leaves just this helper, not the
    // test calling it. Time goes back to kStart, so a test may open again for its next case and
    // find the same starting conditions.
    void open() {
        std::string problem;
        ASSERT_TRUE(telemetry.open(settingsHere, kStart, problem)) << problem;
        now = kStart;
    }

    // Runs the thread's rounds as the thread would, over simulated time.
    void runFor(double seconds) {
        // The thread's own idle time sets the step, so the rate limits are tried with the wake-ups
        // the telemetry asks for. A round comes before each step: even runFor(0.001) does one
        // round at the current time. The last step may carry now past the end, and an idle time of
        // 0 would keep the loop from ending.
        const uint64_t end = now + static_cast<uint64_t>(seconds * 1e6);
        while (now < end) {
            telemetry.serviceOnce(now);
            now += telemetry.idleMicros(now);
        }
    }

    // Takes the datagrams off the network, so each call returns what was sent since the one
    // before. The checks are EXPECTs because a function returning a value cannot use ASSERT. The
    // payload is copied out before the parser is asked for another frame.
    std::vector<Message> sent() {
        std::vector<Message> out;
        for (const auto& datagram : board.network().takeSent()) {
            MavlinkParser parser(mavlink::crcExtraOf);
            parser.begin(datagram.bytes.data(), datagram.bytes.size());
            EXPECT_TRUE(parser.next()) << "a datagram without a sound frame";
            out.push_back({parser.messageId(),
                           Bytes(parser.payload(), parser.payload() + parser.payloadLength()),
                           datagram.address, parser.systemId()});
            EXPECT_FALSE(parser.next()) << "one frame per datagram";
        }
        return out;
    }

    // Keeps the order of sending: the first entry is the oldest message of its kind and back() the
    // latest. Kinds are told apart by id alone.
    static std::vector<Message> only(const std::vector<Message>& all, MavlinkMessageKind kind) {
        std::vector<Message> out;
        for (const auto& message : all) {
            if (message.id == kind.id) {
                out.push_back(message);
            }
        }
        return out;
    }

    // Puts a request on the network without having it read; the next serviceOnce() does that. The
    // request must therefore be delivered before answers() or runFor() is called.
    void fromStation(const MavlinkMessageKind& kind, const MavlinkPayload& payload,
                     const std::string& host = "127.0.0.1", uint16_t port = 14550) {
        ASSERT_TRUE(board.network().deliver(host, port, frameOf(kind, payload)));
    }

    // One round: the request is answered, and no message is due in between.
    std::vector<Message> answers() {
        // Throws away what earlier rounds sent, then runs one round without moving time, so what
        // remains belongs to the request just delivered.
        board.network().takeSent();
        telemetry.serviceOnce(now);
        std::vector<Message> all = sent();
        std::vector<Message> out;
        for (const auto& message : all) {
            // The messages of the first round after open() would otherwise be taken for answers.
            // The list does not hold all that goes out unasked: the mode announcement and the
            // status texts pass through, so most callers pick out one kind with only().
            if (message.id != mavlink::kHeartbeat.id && message.id != mavlink::kSysStatus.id &&
                message.id != mavlink::kSystemTime.id && message.id != mavlink::kAttitude.id &&
                message.id != mavlink::kScaledImu.id && message.id != mavlink::kScaledImu2.id &&
                message.id != mavlink::kScaledPressure.id && message.id != mavlink::kGpsRawInt.id &&
                message.id != mavlink::kGlobalPositionInt.id &&
                message.id != mavlink::kRcChannels.id &&
                message.id != mavlink::kServoOutputRaw.id && message.id != mavlink::kVfrHud.id &&
                message.id != mavlink::kExtendedSysState.id) {
                out.push_back(message);
            }
        }
        return out;
    }

    // Declared before the telemetry and so destroyed after it: the network is still there while
    // the telemetry goes.
    sim::VirtualBoard board;
    Settings settingsHere;
    TelemetryThread telemetry;
    uint64_t now = kStart;
};

TEST_F(Telemetry, EachGroupGoesOutAtItsRateToTheTarget) {
    struct Case {
        double attitudeHz, imuHz, statusHz;
    };
    // The cases cover the fastest attitude rate, groups switched off with 0 and a rate below one a
    // second. 0.5 Hz, for example, has to give 5 messages in the 10 seconds.
    for (const Case& c : {Case{25, 5, 1}, Case{130, 0, 2}, Case{0, 0.5, 1}}) {
        SCOPED_TRACE(c.attitudeHz);
        settingsHere.telemetryAttitudeHz = c.attitudeHz;
        settingsHere.telemetryImuHz = c.imuHz;
        settingsHere.telemetryStatusHz = c.statusHz;
        open();
        board.network().takeSent();
        runFor(10.0);
        const std::vector<Message> all = sent();
        const auto count = [&](MavlinkMessageKind kind) {
            return static_cast<double>(only(all, kind).size());
        };
        // One message of tolerance covers the edges of the span: a group sends in its first round
        // at time 0, and the last step may go past the end.
        EXPECT_NEAR(count(mavlink::kAttitude), 10 * c.attitudeHz, 1.0);
        EXPECT_NEAR(count(mavlink::kScaledImu), 10 * c.imuHz, 1.0);
        EXPECT_NEAR(count(mavlink::kScaledImu2), 10 * c.imuHz, 1.0);
        EXPECT_NEAR(count(mavlink::kHeartbeat), 10 * c.statusHz, 1.0);
        EXPECT_NEAR(count(mavlink::kSysStatus), 10 * c.statusHz, 1.0);
        // Position and servo outputs have no setting among the three varied here: 5 Hz for 10
        // seconds gives 50 in every case.
        EXPECT_NEAR(count(mavlink::kGpsRawInt), 50, 1.0);
        EXPECT_NEAR(count(mavlink::kServoOutputRaw), 50, 1.0);
        for (const auto& message : all) {
            EXPECT_EQ(message.address, "127.0.0.1:14550");
        }
    }
}

TEST_F(Telemetry, AnglesRatesAndSensorsGoOutInMavlinkAxesAndUnits) {
    // The program's body axes: x aft, y right, z up; its roll is right wing down, pitch nose
    // up, yaw nose left. MAVLink's: x forward, y right, z down, yaw nose right.
    AttitudeRecord pass{};
    // Every value is different or has its own sign, so a swapped axis or a forgotten minus shows
    // up in the field concerned.
    AttitudeLine& line = pass.line;
    line.roll = 0.1f;
    line.pitch = 0.2f;
    line.yaw = 0.3f;
    line.p = 0.4f;
    line.q = 0.5f;
    line.r = 0.6f;
    line.accx = 0.980665f;  // 0.1 g towards the tail
    line.accy = -1.96133f;
    line.accz = 9.80665f;  // at rest, level: 1 g up
    line.gyrx = 0.001f;
    line.gyry = 0.002f;
    line.gyrz = -0.003f;
    line.magx = 20.0f;
    line.magy = 1.5f;
    line.magz = -44.0f;
    published.attitude.publish(pass);
    open();
    // One millisecond is enough: all groups used here send in the first round after open().
    runFor(0.001);
    const std::vector<Message> all = sent();

    const Message attitude = only(all, mavlink::kAttitude).at(0);
    EXPECT_FLOAT_EQ(attitude.f32(4), 0.1f);    // roll
    EXPECT_FLOAT_EQ(attitude.f32(8), 0.2f);    // pitch
    EXPECT_FLOAT_EQ(attitude.f32(12), -0.3f);  // yaw
    // The roll angle keeps its sign but the roll rate does not. The angle is right wing down on
    // both sides, while p turns about an axis pointing aft, the opposite of MAVLink's forward.
    // Pitch and q agree on both sides; yaw and r are both turned round.
    EXPECT_FLOAT_EQ(attitude.f32(16), -0.4f);  // about forward
    EXPECT_FLOAT_EQ(attitude.f32(20), 0.5f);   // about right
    EXPECT_FLOAT_EQ(attitude.f32(24), -0.6f);  // about down

    const Message imu = only(all, mavlink::kScaledImu).at(0);
    // Thousandths of g, then thousandths of rad/s, then milligauss. x and z change sign and y does
    // not: 0.980665 m/s² aft is 0.1 g, so -100 forward; a gyro z of -0.003 rad/s becomes 3; a
    // field of -44 µT up is 440 mG down, 1 µT being 10 mG.
    const int16_t expected[9] = {-100, -200, -1000, -1, 2, 3, -200, 15, 440};
    for (int i = 0; i < 9; ++i) {
        // The first four bytes are the time since boot; the nine 16-bit values follow without
        // gaps.
        EXPECT_EQ(imu.i16(4 + 2 * i), expected[i]) << "field " << i;
    }
}

TEST_F(Telemetry, HeartbeatShowsModeSwitchLoopsAndFailure) {
    // modeSwitch is the pulse of the RC mode channel, with the border at 1500. loops means that an
    // attitude record has been published, which is how the heartbeat learns that the loops run.
    struct Case {
        int modeSwitch;
        bool loops;
        bool failed;
        uint8_t baseMode;
        uint32_t customMode;
        uint8_t status;
        bool signalLost = false;
        bool motorHeldOff = false;
    };
    const uint8_t manual =
        mavlink::MAV_MODE_FLAG_CUSTOM_MODE_ENABLED | mavlink::MAV_MODE_FLAG_MANUAL_INPUT_ENABLED;
    const uint8_t stab = manual | mavlink::MAV_MODE_FLAG_STABILIZE_ENABLED;
    const uint8_t armed = mavlink::MAV_MODE_FLAG_SAFETY_ARMED;
    // Armed needs both a running loop and a motor not held off: the first case has motorArmed set
    // but no attitude record and stays unarmed. A failure or a lost signal gives CRITICAL whatever
    // the loops do, and neither takes the armed flag away by itself.
    for (const Case& c : {
             Case{1000, false, false, manual, 0, mavlink::MAV_STATE_STANDBY},
             Case{1499, true, false, manual | armed, 0, mavlink::MAV_STATE_ACTIVE},
             Case{1500, true, false, static_cast<uint8_t>(stab | armed),
                  mavlink::kCustomModeStabilised, mavlink::MAV_STATE_ACTIVE},
             Case{1900, true, true, static_cast<uint8_t>(stab | armed),
                  mavlink::kCustomModeStabilised, mavlink::MAV_STATE_CRITICAL},
             Case{1000, false, true, manual, 0, mavlink::MAV_STATE_CRITICAL},
             Case{1000, true, false, manual | armed, 0, mavlink::MAV_STATE_CRITICAL, true},
             // The throttle not yet seen closed: the motor is held off, so not armed.
             Case{1000, true, false, manual, 0, mavlink::MAV_STATE_ACTIVE, false, true},
         }) {
        SCOPED_TRACE(c.modeSwitch);
        resetFlightState();
        ControlRecord control{};
        control.rc[ControlRecord::ModeLogged] = c.modeSwitch;
        control.motorArmed = c.motorHeldOff ? 0 : 1;
        published.control.publish(control);
        if (c.loops) {
            published.attitude.publish(AttitudeRecord{});
        }
        flighttest::FakeLed lit;
        if (c.signalLost) {
            // Lit first, because a loss reported to an unlit LED leaves that LED alone until a
            // later pass.
            ledStatus.light(lit);
            ledStatus.showSignalLost(true);
        }
        if (c.failed) {
            ledStatus.reportFailure();
        }
        open();
        runFor(0.001);
        const Message beat = only(sent(), mavlink::kHeartbeat).at(0);
        // The 32-bit custom mode travels first; type, autopilot, base mode and status follow as
        // single bytes from offset 4.
        EXPECT_EQ(beat.u32(0), c.customMode);
        EXPECT_EQ(beat.u8(4), mavlink::MAV_TYPE_FIXED_WING);
        EXPECT_EQ(beat.u8(5), mavlink::MAV_AUTOPILOT_GENERIC);
        EXPECT_EQ(beat.u8(6), c.baseMode);
        EXPECT_EQ(beat.u8(7), c.status);
        ledStatus.reset();  // before the LED it was lit with goes
    }
}

TEST_F(Telemetry, AGroundStationReadsParametersButCannotChangeThem) {
    open();
    // Added after open(), behind the parameters that are there by then, so its index is the last
    // one, count - 1. The read by name further down relies on that.
    telemetry.parameters().add("TEST_GAIN", 2.5);
    const size_t count = telemetry.parameters().count();

    MavlinkPayload list;
    list.u8(1).u8(1);
    fromStation(mavlink::kParamRequestList, list);
    std::vector<Message> values = only(answers(), mavlink::kParamValue);
    // The whole list comes within one round, as long as the budget for parameter answers, which
    // the flood test measures, is still full.
    ASSERT_EQ(values.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(values[i].u16(4), count);
        EXPECT_EQ(values[i].u16(6), i);
    }
    EXPECT_EQ(values[0].text(8, 16), "PITCH_GAIN_P");
    EXPECT_FLOAT_EQ(values[0].f32(0), 200.0f);

    MavlinkPayload set;
    // On the wire the value comes first, then target system and component, the 16-byte name and
    // the type.
    set.f32(99.0f).u8(1).u8(1).text("TEST_GAIN", 16).u8(mavlink::MAV_PARAM_TYPE_REAL32);
    fromStation(mavlink::kParamSet, set);
    const std::vector<Message> reply = answers();
    // The refusal is answered with the value still in force, 2.5 and not 99, so the station's
    // display falls back to the truth; the status text tells the pilot why.
    ASSERT_EQ(only(reply, mavlink::kParamValue).size(), 1u);
    EXPECT_FLOAT_EQ(only(reply, mavlink::kParamValue)[0].f32(0), 2.5f);
    ASSERT_EQ(only(reply, mavlink::kStatusText).size(), 1u);
    EXPECT_EQ(only(reply, mavlink::kStatusText)[0].text(1, 50),
              "Read-only parameters: TEST_GAIN unchanged");

    MavlinkPayload readByName;
    // Index -1 asks for the lookup by name; an index of 0 or more would name the parameter by its
    // place in the list.
    readByName.i16(-1).u8(1).u8(1).text("TEST_GAIN", 16);
    fromStation(mavlink::kParamRequestRead, readByName);
    values = only(answers(), mavlink::kParamValue);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_FLOAT_EQ(values[0].f32(0), 2.5f);
    EXPECT_EQ(values[0].u16(6), count - 1);
}

TEST_F(Telemetry, OnlyTheTargetIsAnswered) {
    open();
    MavlinkPayload list;
    list.u8(0).u8(0);  // to every system
    struct Case {
        const char* host;
        uint16_t port;
        bool answered;
    };
    // Host and port both have to match: the right host with another port is refused just as
    // another host with the right port is. The matching sender comes last, which shows that the
    // refused ones did not disturb the link.
    for (const Case& c : {Case{"127.0.0.1", 14551, false}, Case{"127.0.0.2", 14550, false},
                          Case{"::1", 14550, false}, Case{"127.0.0.1", 14550, true}}) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        fromStation(mavlink::kParamRequestList, list, c.host, c.port);
        EXPECT_EQ(only(answers(), mavlink::kParamValue).empty(), !c.answered);
    }
    // The three strangers are counted, and the answered request is not among them.
    EXPECT_EQ(telemetry.link().ignored(), 3u);
    // A request for another system is not answered either.
    MavlinkPayload other;
    // Comes from the right address but is meant for system 7, while this one is system 1. The
    // whole answer can be checked for emptiness here, because the earlier rounds at this same
    // instant have already sent the messages of the first round.
    other.u8(7).u8(1);
    fromStation(mavlink::kParamRequestList, other);
    EXPECT_TRUE(answers().empty());
}

// Two aircraft on one ground station: each sends as its own system and answers only what is
// addressed to it (or to every system).
TEST_F(Telemetry, TheSystemIdComesFromTheSettings) {
    settingsHere.mavlinkSystemId = 7;
    open();
    runFor(1.0);
    const std::vector<Message> out = sent();
    ASSERT_FALSE(out.empty());
    for (const Message& message : out) {
        EXPECT_EQ(message.system, 7) << message.id;
    }
    // 0 addresses every system, so it is answered whatever the own id is. 1, the id used by the
    // other tests, gets no answer once the settings say 7.
    for (const auto& [target, answered] :
         {std::pair<uint8_t, bool>{1, false}, {7, true}, {0, true}}) {
        MavlinkPayload list;
        list.u8(target).u8(1);
        fromStation(mavlink::kParamRequestList, list);
        // The id is widened to int for the failure message because a uint8_t is printed as a
        // character.
        EXPECT_EQ(only(answers(), mavlink::kParamValue).empty(), !answered) << int{target};
    }
}

TEST_F(Telemetry, MissionsAreEmptyAndCommandsUnsupportedButMessageRequests) {
    open();
    MavlinkPayload missions;
    // Target system, target component, then the kind of mission asked for.
    missions.u8(1).u8(1).u8(2);  // rally points
    fromStation(mavlink::kMissionRequestList, missions);
    const std::vector<Message> count = only(answers(), mavlink::kMissionCount);
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(count[0].u16(0), 0u);
    // The answer repeats the kind it was asked about, so the station can match the empty count to
    // its request.
    EXPECT_EQ(count[0].u8(4), 2u);

    runFor(0.001);  // the first round's messages, the mode's announcement among them
    // One command and the complete reply expected: the acknowledgement first, then exactly the
    // messages in then, in that order. param2 stands last so that most cases can leave it at 0.
    struct Case {
        uint16_t command;
        float param1;
        uint8_t result;
        std::vector<uint32_t> then;  // the messages sent after the acknowledgement
        float param2 = 0;
    };
    const uint32_t modes = mavlink::kAvailableModes.id;
    // A requested id arrives as a float, so -1 has to be turned away as a number: C++ does not
    // define its conversion to an unsigned id. For 435 the second parameter picks a mode: 0 brings
    // both, 2 brings one. FAILED differs from UNSUPPORTED in that asking again later may succeed.
    for (const Case& c : {
             Case{mavlink::MAV_CMD_REQUEST_MESSAGE, 148, mavlink::MAV_RESULT_ACCEPTED, {148}},
             Case{mavlink::MAV_CMD_REQUEST_MESSAGE, 30, mavlink::MAV_RESULT_ACCEPTED, {30}},
             Case{mavlink::MAV_CMD_REQUEST_MESSAGE, 999, mavlink::MAV_RESULT_UNSUPPORTED, {}},
             Case{mavlink::MAV_CMD_REQUEST_MESSAGE, -1, mavlink::MAV_RESULT_UNSUPPORTED, {}},
             Case{mavlink::MAV_CMD_REQUEST_AUTOPILOT_CAPABILITIES,
                  1,
                  mavlink::MAV_RESULT_ACCEPTED,
                  {148}},
             Case{mavlink::MAV_CMD_REQUEST_MESSAGE, 300, mavlink::MAV_RESULT_ACCEPTED, {300}},
             Case{mavlink::MAV_CMD_REQUEST_MESSAGE,
                  435,
                  mavlink::MAV_RESULT_ACCEPTED,
                  {modes, modes}},
             Case{mavlink::MAV_CMD_REQUEST_MESSAGE, 435, mavlink::MAV_RESULT_ACCEPTED, {modes}, 2},
             Case{mavlink::MAV_CMD_REQUEST_MESSAGE, 436, mavlink::MAV_RESULT_ACCEPTED, {436}},
             // No fix yet, so no home: the request fails, to be repeated.
             Case{mavlink::MAV_CMD_GET_HOME_POSITION, 0, mavlink::MAV_RESULT_FAILED, {}},
             Case{mavlink::MAV_CMD_REQUEST_MESSAGE, 242, mavlink::MAV_RESULT_FAILED, {}},
             Case{400, 1, mavlink::MAV_RESULT_UNSUPPORTED, {}},  // arm
             Case{176, 1, mavlink::MAV_RESULT_UNSUPPORTED, {}},  // set mode
         }) {
        SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.param1));
        MavlinkPayload command;
        // COMMAND_LONG carries seven floats before the command. Two are given, and 20 zero bytes
        // fill parameters 3 to 7; target system, target component and the confirmation count close
        // it.
        command.f32(c.param1).f32(c.param2).zeros(20).u16(c.command).u8(1).u8(1).u8(0);
        fromStation(mavlink::kCommandLong, command);
        board.network().takeSent();
        // Time stands still over all the cases, so no periodic message falls due between an
        // acknowledgement and the messages that belong to it.
        telemetry.serviceOnce(now);
        const std::vector<Message> reply = sent();
        ASSERT_GE(reply.size(), 1u);
        EXPECT_EQ(reply[0].id, mavlink::kCommandAck.id);
        EXPECT_EQ(reply[0].u16(0), c.command);
        EXPECT_EQ(reply[0].u8(2), c.result);
        std::vector<uint32_t> then;
        for (size_t i = 1; i < reply.size(); ++i) {
            then.push_back(reply[i].id);
        }
        EXPECT_EQ(then, c.then);
        if (c.param1 == 148) {
            // The capabilities are a 64-bit field; this reads its low half, where the MAVLink 2
            // flag lies.
            EXPECT_NE(reply[1].u32(0) & mavlink::MAV_PROTOCOL_CAPABILITY_MAVLINK2, 0u);
        } else if (c.param1 == 300) {
            EXPECT_EQ(reply[1].u16(0), 200u);  // version, then the oldest and newest
            EXPECT_EQ(reply[1].u16(4), 200u);
        }
    }
}

// Both ground stations name the mode from the custom mode with its flag set; QGroundControl
// takes the names from AVAILABLE_MODES, and hears of a change from CURRENT_MODE.
TEST_F(Telemetry, ModesHaveTheFixedWingNumbersAndNames) {
    ControlRecord control{};
    control.rc[ControlRecord::ModeLogged] = 1000;
    published.control.publish(control);
    open();
    runFor(0.001);
    std::vector<Message> all = sent();
    ASSERT_EQ(only(all, mavlink::kCurrentMode).size(), 1u);
    EXPECT_EQ(only(all, mavlink::kCurrentMode)[0].u32(0), mavlink::kCustomModeManual);

    MavlinkPayload request;
    // The id is parameter 1, and 24 zero bytes fill parameters 2 to 7; the 0 in parameter 2 asks
    // for all modes. The confirmation byte is left off the end, where MAVLink 2 reads missing
    // bytes as zero.
    request.f32(mavlink::kAvailableModes.id).zeros(24).u16(mavlink::MAV_CMD_REQUEST_MESSAGE);
    request.u8(1).u8(1);
    fromStation(mavlink::kCommandLong, request);
    const std::vector<Message> listed = only(answers(), mavlink::kAvailableModes);
    ASSERT_EQ(listed.size(), 2u);
    // Keyed by mode number, so the same mode sent twice would leave one entry and fail the
    // comparison below, although two messages had arrived.
    std::map<uint32_t, std::string> names;
    for (const Message& mode : listed) {
        EXPECT_EQ(mode.u8(8), 2u);  // number of modes
        EXPECT_EQ(mode.u8(10), mavlink::MAV_STANDARD_MODE_NON_STANDARD);
        names[mode.u32(0)] = mode.text(11, 35);
    }
    EXPECT_EQ(names, (std::map<uint32_t, std::string>{{0, "MANUAL"}, {2, "STABILIZE"}}));

    // A change of mode is announced once, with the next heartbeat.
    control.rc[ControlRecord::ModeLogged] = 1900;
    published.control.publish(control);
    // Long enough for several heartbeats, so that an announcement repeated with each of them would
    // be noticed.
    runFor(3.0);
    all = sent();
    ASSERT_EQ(only(all, mavlink::kCurrentMode).size(), 1u);
    EXPECT_EQ(only(all, mavlink::kCurrentMode)[0].u32(0), mavlink::kCustomModeStabilised);
    EXPECT_EQ(only(all, mavlink::kHeartbeat).back().u32(0), mavlink::kCustomModeStabilised);
}

// A fix moving at a known velocity: speed and course from the ground track, the heading from
// the estimator, home at the first 3D fix; before any fix and once the fixes stop, the
// unknown values and no GLOBAL_POSITION_INT, whose zeros would read as standing still.
TEST_F(Telemetry, PositionSpeedAndHeadingAreTheTruthOrUnknown) {
    // Metres along a meridian for one degree of latitude on a sphere, about 111195. The positions
    // below are made with it, so the speed computed from them can be compared with the speed put
    // in.
    constexpr double kMetresPerDegree = 6371000.0 * 3.14159265358979323846 / 180.0;
    // 20 · cos 30° is 17.32 north and 20 · sin 30° is 10 east.
    const double north = 17.320508, east = 10.0, up = 2.0;  // 20 m/s at 30 degrees, climbing
    AttitudeRecord attitude{};
    // The program counts yaw positive to the left, so -250° is a heading of 250°. It is far from
    // the 30° of the ground track, so a heading taken from the course, or the other way round,
    // would show.
    attitude.line.yaw = static_cast<float>(-250.0 * 3.14159265358979323846 / 180.0);  // at 250°
    published.attitude.publish(attitude);
    ControlRecord control{};
    control.sentUs[ControlLoop::kMotorOut] = 1595;  // half way from off to the top
    published.control.publish(control);
    open();
    runFor(1.0);
    std::vector<Message> all = sent();
    ASSERT_FALSE(only(all, mavlink::kGpsRawInt).empty());
    // Checked on all messages of the second: with no record from the receiver yet, even the first
    // one has to give the unknown values and not zeros.
    for (const Message& raw : only(all, mavlink::kGpsRawInt)) {
        EXPECT_EQ(raw.u8(28), mavlink::GPS_FIX_TYPE_NO_GPS);
        EXPECT_EQ(raw.u16(20), mavlink::kUnknownU16);  // eph
        EXPECT_EQ(raw.u16(24), mavlink::kUnknownU16);  // vel
        EXPECT_EQ(raw.u8(29), 255u);                   // satellites
    }
    EXPECT_TRUE(only(all, mavlink::kGlobalPositionInt).empty());
    EXPECT_TRUE(only(all, mavlink::kHomePosition).empty());

    const double lat0 = 52.0, lon0 = 4.5;
    // Degrees of longitude shrink with the cosine of the latitude, to about 68460 m at 52° north.
    // Without this the eastward speed and the course would come out wrong.
    const double eastPerDegree = kMetresPerDegree * std::cos(lat0 * 3.14159265358979323846 / 180);
    SatelliteRecord fix{};
    fix.gpsFix = 3;
    fix.statusFlags = 0x01;
    for (int i = 0; i < 15; ++i) {  // 3 s of fixes at 5 Hz
        const double t = i * 0.2;
        fix.latitudeE7 =
            static_cast<int32_t>(std::lround((lat0 + north * t / kMetresPerDegree) * 1e7));
        fix.longitudeE7 =
            static_cast<int32_t>(std::lround((lon0 + east * t / eastPerDegree) * 1e7));
        // Left at 0 while the height above sea level starts at 120 m, so an altitude taken from
        // the wrong field is off by more than a hundred metres.
        fix.heightEllipsoidMm = 0;
        fix.heightMslMm = static_cast<int32_t>(std::lround((120.0 + up * t) * 1000));
        fix.horizontalAccuracyMm = 2500;
        fix.verticalAccuracyMm = 4000;
        fix.timeOfWeekMs = 345600000u + static_cast<uint32_t>(i) * 200u;
        // A higher count is what marks a record as a new fix. It has to rise before the record is
        // published, and the receiver's time moves on by the same 200 ms as the position.
        ++fix.count;
        published.satellite.publish(fix);
        runFor(0.2);
    }
    all = sent();
    const std::vector<Message> home = only(all, mavlink::kHomePosition);
    // One message for fifteen fixes: home is set by the first and stays there. Latitude 52.0
    // becomes 520000000 in units of 1e-7 degrees, and 120 m becomes 120000 mm.
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0].u32(0), 520000000u);
    EXPECT_EQ(home[0].u32(8), 120000u);
    const Message raw = only(all, mavlink::kGpsRawInt).back();
    EXPECT_EQ(raw.u8(28), mavlink::GPS_FIX_TYPE_3D_FIX);
    EXPECT_EQ(raw.u16(20), 250u);  // eph, epv: the accuracies in cm
    EXPECT_EQ(raw.u16(22), 400u);
    // The receiver record filled above holds no velocity, so this is worked out from successive
    // positions: 20 m/s is 2000 cm/s, and a course of 30° is 3000 hundredths of a degree.
    EXPECT_NEAR(raw.u16(24), 2000, 10);  // vel, cm/s
    EXPECT_NEAR(raw.u16(26), 3000, 30);  // cog, cdeg
    const Message global = only(all, mavlink::kGlobalPositionInt).back();
    EXPECT_NEAR(global.i16(20), 1732, 10);                         // vx north
    EXPECT_NEAR(global.i16(22), 1000, 10);                         // vy east
    EXPECT_NEAR(global.i16(24), -200, 10);                         // vz down
    EXPECT_EQ(global.u16(26), 25000u);                             // hdg
    // The last fix is 2.8 s after the first: 2 m/s times 2.8 s is 5.6 m above home. A fix adds 0.4
    // m, so the tolerance of 500 mm also accepts a message made from the fix before.
    EXPECT_NEAR(static_cast<int32_t>(global.u32(16)), 5600, 500);  // relative altitude, mm
    const Message hud = only(all, mavlink::kVfrHud).back();
    EXPECT_EQ(hud.f32(0), 0.0f);  // no airspeed sensor
    EXPECT_NEAR(hud.f32(4), 20.0, 0.1);
    EXPECT_NEAR(hud.f32(8), 125.6, 0.5);
    EXPECT_NEAR(hud.f32(12), 2.0, 0.1);
    EXPECT_EQ(hud.i16(16), 250);
    EXPECT_EQ(hud.u16(18), 50u);

    // Asked for, home comes again; once the fixes stop, position and velocity are unknown.
    MavlinkPayload ask;
    // None of the seven parameters is used, so all 28 bytes are zero.
    ask.zeros(28).u16(mavlink::MAV_CMD_GET_HOME_POSITION).u8(1).u8(1);
    fromStation(mavlink::kCommandLong, ask);
    EXPECT_EQ(only(answers(), mavlink::kHomePosition).size(), 1u);
    // Nothing new is published, but the last good record can still be read. Its age has to give it
    // away, and these three seconds let it grow old before the messages checked below are
    // collected.
    runFor(3.0);
    board.network().takeSent();
    runFor(1.0);
    all = sent();
    const Message lost = only(all, mavlink::kGpsRawInt).back();
    // No fix, as opposed to the no GPS at the start: the receiver has been heard by now.
    EXPECT_EQ(lost.u8(28), mavlink::GPS_FIX_TYPE_NO_FIX);
    EXPECT_EQ(lost.u32(8), 0u);  // no latitude
    EXPECT_EQ(lost.u16(24), mavlink::kUnknownU16);
    EXPECT_EQ(lost.u16(26), mavlink::kUnknownU16);
    EXPECT_TRUE(only(all, mavlink::kGlobalPositionInt).empty());
    EXPECT_EQ(only(all, mavlink::kVfrHud).back().f32(4), 0.0f);
}

// A ground station's requests change the group rates until the next start, within 0 to
// 130 Hz and never HEARTBEAT below 1 Hz; MESSAGE_INTERVAL tells the rate in force.
TEST_F(Telemetry, RequestedRatesHoldWithinTheirBounds) {
    // param1 is a message id for the two commands and a stream number for REQUEST_DATA_STREAM;
    // param2 is an interval in microseconds for the first kind and a rate in Hz for the second.
    struct Case {
        const char* name;
        uint16_t command;  // 0: REQUEST_DATA_STREAM
        float param1, param2;
        MavlinkMessageKind measured;
        double hz;
        int32_t interval;  // the MESSAGE_INTERVAL answered; 0: none is sent
    };
    const uint16_t set = mavlink::MAV_CMD_SET_MESSAGE_INTERVAL;
    // An interval of 1000 µs would be 1000 Hz; it is held at 130 Hz, and the answer is 1000000 /
    // 130 = 7692 µs. -1 stops a message, though the heartbeat goes to 1 Hz instead, and 0 goes
    // back to the settings' 25 Hz. Asking for message 116 also changes SCALED_IMU, since a rate
    // belongs to the whole group.
    for (const Case& c : {
             Case{"10 Hz", set, 30, 100000, mavlink::kAttitude, 10, 100000},
             Case{"faster than 130 Hz", set, 30, 1000, mavlink::kAttitude, 130, 7692},
             Case{"off", set, 30, -1, mavlink::kAttitude, 0, -1},
             Case{"heartbeat off", set, 0, -1, mavlink::kHeartbeat, 1, 1000000},
             Case{"a whole group", set, 116, 500000, mavlink::kScaledImu, 2, 500000},
             Case{"the settings' rate", set, 30, 0, mavlink::kAttitude, 25, 40000},
             Case{"asked", mavlink::MAV_CMD_GET_MESSAGE_INTERVAL, 24, 0, mavlink::kGpsRawInt, 5,
                  200000},
             Case{"stream: raw sensors at 2 Hz", 0, 1, 2, mavlink::kScaledPressure, 2, 0},
             Case{"stream: all stopped", 0, 0, -1, mavlink::kAttitude, 0, 0},
             Case{"stream: all stopped, still a heartbeat", 0, 0, -1, mavlink::kHeartbeat, 1, 0},
         }) {
        SCOPED_TRACE(c.name);
        // Opening again brings back the settings' rates, so no case inherits what the one before
        // asked for.
        open();
        runFor(0.5);
        MavlinkPayload request;
        if (c.command == 0) {
            // This message has a separate start flag and an unsigned rate, so the table's negative
            // rate is turned into rate 0 with the flag cleared.
            const bool start = c.param2 > 0;
            request.u16(static_cast<uint16_t>(start ? c.param2 : 0)).u8(1).u8(1);
            request.u8(static_cast<uint8_t>(c.param1)).u8(start ? 1 : 0);
            fromStation(mavlink::kRequestDataStream, request);
        } else {
            request.f32(c.param1).f32(c.param2).zeros(20).u16(c.command).u8(1).u8(1);
            fromStation(mavlink::kCommandLong, request);
        }
        const std::vector<Message> reply = only(answers(), mavlink::kMessageInterval);
        if (c.interval == 0) {
            EXPECT_TRUE(reply.empty());
        } else {
            ASSERT_EQ(reply.size(), 1u);
            // Read as unsigned and cast back so that -1, the answer for a stopped message,
            // compares as itself.
            EXPECT_EQ(static_cast<int32_t>(reply[0].u32(0)), c.interval);
        }
        // Counting starts after the request has been handled, so messages sent at the old rate do
        // not enter the measurement.
        board.network().takeSent();
        runFor(4.0);
        // The fixed 0.25 Hz is one message in the four seconds. For a stopped group it is the
        // whole tolerance; at 130 Hz the five per cent add 6.5 Hz.
        EXPECT_NEAR(only(sent(), c.measured).size() / 4.0, c.hz, c.hz * 0.05 + 0.25);
    }
}

// Ordinary traffic of a ground station is no error; a datagram with a broken frame counts
// once, however broken; datagrams from other senders are counted apart and said once.
TEST_F(Telemetry, ErrorsCountBrokenDatagramsAndStrangersApart) {
    open();
    MavlinkPayload beat;
    beat.u32(0).u8(6).u8(8).u8(0).u8(0).u8(3);  // a ground station's heartbeat
    MavlinkPayload sync;
    sync.u64(0).u64(12345);
    MavlinkPayload ack;
    ack.u8(1).u8(1).u8(0);
    Bytes broken = frameOf(mavlink::kTimesync, sync);
    // A MAVLink 2 header is 10 bytes long, so byte 12 lies in the payload: the frame keeps its
    // length and its shape, and the checksum alone gives it away.
    broken[12] ^= 0x40;
    // Eight bytes do not even hold a whole header.
    const Bytes cut(broken.begin(), broken.begin() + 8);
    Bytes twoBroken = broken;
    twoBroken.insert(twoBroken.end(), broken.begin(), broken.end());
    // Gives the count after one more second, long enough for a new SYS_STATUS to go out. The count
    // is never set back, so each result includes the errors of the steps before.
    const auto errorsComm = [&] {
        board.network().takeSent();
        runFor(1.0);
        return only(sent(), mavlink::kSysStatus).back().u16(20);
    };
    ASSERT_EQ(errorsComm(), 0u);
    for (int i = 0; i < 3; ++i) {
        fromStation(mavlink::kHeartbeat, beat);
        fromStation(mavlink::kTimesync, sync);
        fromStation(mavlink::kMissionAck, ack);
        // An id the receiver has no checksum seed for: it cannot check such a frame, and still
        // must not count it as broken.
        fromStation({9999, 0}, sync);  // a message not read here
    }
    EXPECT_EQ(errorsComm(), 0u);
    for (const Bytes& datagram : {broken, cut, twoBroken, Bytes(40, 0xFD)}) {
        ASSERT_TRUE(board.network().deliver("127.0.0.1", 14550, datagram));
    }
    // One for each of the four datagrams: the one with two broken frames counts once, and so does
    // the one made of forty start bytes.
    EXPECT_EQ(errorsComm(), 4u);

    for (int i = 0; i < 5; ++i) {
        fromStation(mavlink::kTimesync, sync, "127.0.0.1", 14551);
    }
    board.network().takeSent();
    runFor(2.0);
    std::vector<Message> all = sent();
    int told = 0;
    for (const Message& text : only(all, mavlink::kStatusText)) {
        // Adds up the matching texts, so that a notice repeated for each of the five datagrams, or
        // for each second, would be seen.
        told += text.text(1, 50).find("other senders") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(told, 1);
    const std::vector<Message> named = only(all, mavlink::kNamedValueInt);
    ASSERT_FALSE(named.empty());
    // The name fills its ten bytes, so it arrives without a closing zero.
    EXPECT_EQ(named.back().text(8, 10), "RX_FOREIGN");
    EXPECT_EQ(named.back().u32(4), 5u);
    // Still the four from before: strangers do not enter the link's error count.
    EXPECT_EQ(only(all, mavlink::kSysStatus).back().u16(20), 4u);
}

// A flood of requests from the ground station's own address: the answers keep to their budget
// and the periodic messages to their rates.
TEST_F(Telemetry, AFloodOfRequestsLeavesThePeriodicMessagesTheirRates) {
    open();
    MavlinkPayload list;
    list.u8(1).u8(1);
    MavlinkPayload version;
    version.f32(148).zeros(24).u16(mavlink::MAV_CMD_REQUEST_MESSAGE).u8(1).u8(1);
    board.network().takeSent();
    const double seconds = 4.0;
    const uint64_t end = now + static_cast<uint64_t>(seconds * 1e6);
    // Not runFor(), because the flood has to be renewed before each round. Five parameter lists
    // and five commands wait every time, far more than the budgets allow to be answered.
    while (now < end) {
        for (int i = 0; i < 10; ++i) {  // 1000 requests a second or more
            fromStation(i % 2 == 0 ? mavlink::kParamRequestList : mavlink::kCommandLong,
                        i % 2 == 0 ? list : version);
        }
        telemetry.serviceOnce(now);
        now += telemetry.idleMicros(now);
    }
    const std::vector<Message> all = sent();
    // 25 Hz over four seconds is 100 messages, of which at least 90 have to get through.
    EXPECT_GE(only(all, mavlink::kAttitude).size(), 0.9 * 25 * seconds);
    EXPECT_GE(only(all, mavlink::kHeartbeat).size(), seconds - 1);
    const size_t count = telemetry.parameters().count();
    // The budgets start full: one second's worth, then their rates.
    EXPECT_LE(only(all, mavlink::kParamValue).size(), count * (2 + 2 * seconds));
    // The lower bounds matter as much as the upper ones: a flood must not silence the answers.
    // Over the four seconds that is between 8 and 10 full parameter lists, and between 150 and 250
    // acknowledgements.
    EXPECT_GE(only(all, mavlink::kParamValue).size(), count * 2 * seconds);
    EXPECT_LE(only(all, mavlink::kCommandAck).size(), 50 + 50 * seconds);
    EXPECT_GE(only(all, mavlink::kCommandAck).size(), 50 * seconds - 50);
}

TEST_F(Telemetry, AFullNetworkDropsAndCountsWithoutStopping) {
    open();
    // Set after open(), so the link comes up normally and the sends fail from then on.
    board.network().failSends(ENOBUFS);
    runFor(2.0);
    const uint64_t dropped = telemetry.link().dropped();
    // Attitude alone makes about 50 messages in two seconds, and the other groups bring it above
    // 60. With none sent, this shows that the rounds went on at their rates while the network
    // refused them.
    EXPECT_GT(dropped, 60u);
    EXPECT_EQ(telemetry.link().sent(), 0u);
    board.network().failSends(0);
    board.network().takeSent();
    runFor(1.0);
    const std::vector<Message> status = only(sent(), mavlink::kSysStatus);
    ASSERT_FALSE(status.empty());
    // The loss is reported as soon as the link works again: the first SYS_STATUS already carries
    // it. The field adds further errors, so the drops are its lower limit.
    EXPECT_GE(status[0].u16(20), dropped);  // errors_comm
}

// The battery monitor's word in SYS_STATUS: millivolts while it knows the voltage, the
// field's unknown otherwise.
TEST_F(Telemetry, SysStatusCarriesTheBatteryVoltageOnlyWhenKnown) {
    // 11.8765 V has to round to 11877 mV; cutting off the fraction would give 11876. The 12 V with
    // state Unknown must not get out, while a known 0 V is a real reading and is sent as 0. 60 V
    // is 60000 mV and still fits the 16 bits.
    struct Case {
        BatteryRecord reading;
        uint16_t millivolts;
    } cases[] = {
        {{BatteryRecord::State::Off, 0.0f}, mavlink::kUnknownU16},
        {{BatteryRecord::State::Unknown, 12.0f}, mavlink::kUnknownU16},
        {{BatteryRecord::State::Known, 11.8765f}, 11877},
        {{BatteryRecord::State::Known, 0.0f}, 0},
        {{BatteryRecord::State::Known, 60.0f}, 60000},
    };
    open();
    for (const Case& c : cases) {
        published.battery.publish(c.reading);
        board.network().takeSent();
        // A second brings at least one new status message, and back() takes the latest, made from
        // the reading just published.
        runFor(1.0);
        const std::vector<Message> all = sent();
        const std::vector<Message> status = only(all, mavlink::kSysStatus);
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status.back().u16(14), c.millivolts) << c.reading.volts;
        EXPECT_EQ(status.back().i16(16), -1);  // no current sensor
        const std::vector<Message> battery = only(all, mavlink::kBatteryStatus);
        ASSERT_FALSE(battery.empty());
        EXPECT_EQ(battery.back().u16(10), c.millivolts);  // the first cell: the whole pack
        EXPECT_EQ(battery.back().u16(12), mavlink::kUnknownU16);
        EXPECT_EQ(battery.back().i16(30), -1);                      // current
        // Read as a byte and made signed again: 255 is the -1 that stands for an unknown charge.
        EXPECT_EQ(static_cast<int8_t>(battery.back().u8(35)), -1);  // remaining
    }
    published.battery.reset();
}

TEST_F(Telemetry, ConsoleLinesKeepTheirBytesAndGoOutAsStatusTexts) {
    // Opened before anything is printed and before the telemetry exists, so the lines of the
    // start-up are kept until there is a link to send them.
    consoleLines().open();
    const std::string longLine(120, 'x');
    const std::string full(100, 'y');
    testing::internal::CaptureStdout();
    consolePrintf(ConsoleLevel::Info, "%d\n", 42);
    consolePrintf(ConsoleLevel::Problem, "Ublox test not passed\nAbort program!\n");
    consolePrintf(ConsoleLevel::Info, "Offsets are: %f %f %f\n", 0.5, -0.25, 1.0 / 3);
    consolePrintf(ConsoleLevel::Info, "%s\n%s\n", longLine.c_str(), full.c_str());
    const std::string console = testing::internal::GetCapturedStdout();
    // Collecting the lines must not change the console: one call with two line ends, and lines
    // longer than a status text, come out byte for byte as printed.
    EXPECT_EQ(console,
              "42\nUblox test not passed\nAbort program!\nOffsets are: 0.500000 -0.250000 "
              "0.333333\n" +
                  longLine + "\n" + full + "\n");

    open();
    const std::vector<Message> texts = only(answers(), mavlink::kStatusText);
    // The collector is shared by the whole program; closed here so that it does not go on
    // gathering lines for later tests.
    consoleLines().close();
    struct Expected {
        uint8_t severity;
        std::string text;
        bool chunked;
        uint8_t chunk;
    };
    // A call with two line ends becomes two texts of the same severity. Texts hold 50 characters,
    // so the 120 x's go as 50, 50 and 20. The 100 y's fill two chunks exactly, and since a full
    // chunk means that more follows, an empty third one has to end the line.
    const std::vector<Expected> expected = {
        {mavlink::MAV_SEVERITY_INFO, "42", false, 0},
        {mavlink::MAV_SEVERITY_ERROR, "Ublox test not passed", false, 0},
        {mavlink::MAV_SEVERITY_ERROR, "Abort program!", false, 0},
        {mavlink::MAV_SEVERITY_INFO, "Offsets are: 0.500000 -0.250000 0.333333", false, 0},
        {mavlink::MAV_SEVERITY_INFO, std::string(50, 'x'), true, 0},
        {mavlink::MAV_SEVERITY_INFO, std::string(50, 'x'), true, 1},
        {mavlink::MAV_SEVERITY_INFO, std::string(20, 'x'), true, 2},
        {mavlink::MAV_SEVERITY_INFO, std::string(50, 'y'), true, 0},
        {mavlink::MAV_SEVERITY_INFO, std::string(50, 'y'), true, 1},
        {mavlink::MAV_SEVERITY_INFO, "", true, 2},  // ends the chunks of a line that filled them
    };
    ASSERT_EQ(texts.size(), expected.size());
    std::map<uint16_t, int> chunkIds;
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[i].u8(0), expected[i].severity);
        EXPECT_EQ(texts[i].text(1, 50), expected[i].text);
        // An id of 0 marks a text that is complete by itself, so lines sent in chunks need an id
        // other than 0.
        EXPECT_EQ(texts[i].u16(51) != 0, expected[i].chunked);
        EXPECT_EQ(texts[i].u8(53), expected[i].chunk);
        if (expected[i].chunked) {
            ++chunkIds[texts[i].u16(51)];
        }
    }
    EXPECT_EQ(chunkIds.size(), 2u);  // one id per line
}

// The satellite thread publishes whole records while telemetry reads: a reader never sees the
// values of two passes mixed.
TEST(PublishedRecord, AReaderTakesEveryValueFromOnePass) {
    PublishedRecord<SatelliteRecord> fix;
    constexpr int kStores = 100000;
    // All fields follow from i, so values from two passes cannot fit together: latitude 7 with
    // longitude -8 is caught. The largest value, four times 100000, stays well inside an int.
    std::thread writer([&] {
        SatelliteRecord pass{};
        for (int i = 1; i <= kStores; ++i) {
            pass.latitudeE7 = i;
            pass.longitudeE7 = -i;
            pass.heightEllipsoidMm = 2 * i;
            pass.heightMslMm = 3 * i;
            pass.horizontalAccuracyMm = static_cast<uint32_t>(i);
            pass.verticalAccuracyMm = static_cast<uint32_t>(4 * i);
            pass.count = static_cast<uint32_t>(i);
            fix.publish(pass);
        }
    });
    uint32_t lastCount = 0;
    int mixed = 0;
    // The reader may skip passes but still ends, because the last record stays readable after the
    // writer has finished. Before the first publication the comparison below holds with everything
    // at 0.
    while (lastCount < static_cast<uint32_t>(kStores)) {
        SatelliteRecord seen;
        // One publication per count, so the number returned by read() has to belong to the same
        // pass as the record it came with.
        const uint32_t publications = fix.read(seen);
        const int i = seen.latitudeE7;
        if (seen.longitudeE7 != -i || seen.heightEllipsoidMm != 2 * i ||
            seen.heightMslMm != 3 * i || seen.horizontalAccuracyMm != static_cast<uint32_t>(i) ||
            seen.verticalAccuracyMm != static_cast<uint32_t>(4 * i) ||
            seen.count != static_cast<uint32_t>(i) || publications != seen.count) {
            ++mixed;
        }
        EXPECT_GE(seen.count, lastCount);
        lastCount = seen.count;
    }
    writer.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace

// The ground speed comes from the receiver's own times of the fixes: a sampler that sees them
// late and unevenly (a loaded machine) reads the speed flown, also across the week's end.
TEST(GroundVelocityTest, FixesAreTimedByTheReceiverNotByWhenTheyWereSeen) {
    struct Case {
        const char* what;
        uint32_t firstTimeOfWeekMs;
    };
    // The second case starts one second before the end of the week of 604800000 ms: the sixth fix
    // lands on time 0, and a plain difference to the fix before would be hugely wrong.
    const Case cases[] = {
        {"within a week", 345600000u},
        {"across the week's end", 604800000u - 1000u},
    };
    constexpr double kMetresPerDegree = 6371000.0 * 3.14159265358979323846 / 180.0;
    constexpr double kNorthSpeed = 12.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroundVelocity ground;
        uint64_t seenMicros = 1000000;
        for (uint32_t i = 0; i < 10; ++i) {
            const double t = i * 0.2;
            const uint32_t towMs = (c.firstTimeOfWeekMs + i * 200u) % 604800000u;
            // Seen 0 to 90 ms after the fix, in no order a fit could learn.
            const uint64_t late = (i * 37u % 10u) * 10000u;
            // The longitude never changes, so the track runs due north. That also keeps the course
            // at 0 and not just below 360, which the comparison at the end would not accept.
            ground.note(i + 1, towMs, 52.0 + kNorthSpeed * t / kMetresPerDegree, 13.0, 100.0,
                        seenMicros + static_cast<uint64_t>(t * 1e6) + late);
        }
        // The last fix was seen 1.83 s after the start, so at 2 s it is recent enough for the
        // velocity to count as known.
        const GroundVelocity::Velocity v = ground.velocity(seenMicros + 2000000);
        ASSERT_TRUE(v.known);
        EXPECT_NEAR(v.speed, kNorthSpeed, 0.05);
        EXPECT_NEAR(v.courseDeg, 0.0, 0.5);
    }
}
