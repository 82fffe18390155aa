#include "sim/chips/UbloxReceiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/common/SPIdev.h"
#include "drivers/common/UBXParser.h"
#include "drivers/common/UBXScanner.h"
#include "sim/board/VirtualBoard.h"
#include "sim/chips/UbxFrame.h"
#include "sim/wiring/ReceiverWiring.h"
#include "sim/world/ReceiverSky.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::UbxFrame;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr const char* kDevice = "/dev/spidev0.0";

// One piece of the receiver's output: a UBX frame (sound or not) or a run of other bytes.
struct Piece {
    bool ubx = false;
    bool sound = false;
    uint8_t messageClass = 0;
    uint8_t id = 0;
    Bytes bytes;  // the whole frame, or the other bytes
};

// Splits output into frames and the bytes between them, 0xFF idle bytes left out.
std::vector<Piece> split(const Bytes& out) {
    std::vector<Piece> pieces;
    size_t i = 0;
    Piece other;
    auto flush = [&] {
        if (!other.bytes.empty()) {
            pieces.push_back(other);
            other.bytes.clear();
        }
    };
    while (i < out.size()) {
        if (i + 8 <= out.size() && out[i] == 0xB5 && out[i + 1] == 0x62) {
            const size_t n = UbxFrame::getU16(&out[i + 4]);
            if (i + 8 + n <= out.size()) {
                flush();
                Piece frame;
                frame.ubx = true;
                frame.messageClass = out[i + 2];
                frame.id = out[i + 3];
                frame.bytes.assign(out.begin() + long(i), out.begin() + long(i + 8 + n));
                Bytes ck = UbxFrame::checksum(&out[i + 2], n + 4);
                frame.sound = ck[0] == out[i + 6 + n] && ck[1] == out[i + 7 + n];
                pieces.push_back(frame);
                i += 8 + n;
                continue;
            }
        }
        if (out[i] != 0xFF) {
            other.bytes.push_back(out[i]);
        }
        ++i;
    }
    flush();
    return pieces;
}

class EmulatedReceiver : public testing::Test {
  protected:
    void SetUp() override {
        board.install();
        board.useVirtualClock();
        receiver = sim::attachReceiver(board);
    }

    // One transfer as the host makes it; returns what the receiver clocked out.
    Bytes exchange(Bytes tx) {
        Bytes rx(tx.size(), 0xAA);
        EXPECT_EQ(SPIdev::transfer(kDevice, tx.data(), rx.data(), static_cast<unsigned>(tx.size()),
                                   50000, 8, 0),
                  static_cast<int>(tx.size()));
        return rx;
    }
    Bytes read(size_t count) { return exchange(Bytes(count, 0x00)); }
    // Sends a frame and collects whatever the receiver sends in the next 200 bytes.
    std::vector<Piece> command(const Bytes& frame) {
        exchange(frame);
        return split(read(200));
    }
    void enable(uint8_t id, uint8_t rate = 1) {
        command(UbxFrame::build(0x06, 0x01, {0x01, id, rate}));
    }
    void setPeriod(uint16_t ms) {
        Bytes payload;
        UbxFrame::putU16(payload, ms);
        UbxFrame::putU16(payload, 1);
        UbxFrame::putU16(payload, 1);
        command(UbxFrame::build(0x06, 0x08, payload));
    }
    // Advances the clock in steps and collects the receiver's output as it comes.
    std::vector<Piece> runFor(uint64_t micros, uint64_t step = 10'000) {
        Bytes out;
        for (uint64_t t = 0; t < micros; t += step) {
            board.advanceClock(step);
            Bytes got = read(300);
            out.insert(out.end(), got.begin(), got.end());
        }
        return split(out);
    }
    static size_t countOf(const std::vector<Piece>& pieces, uint8_t cls, uint8_t id) {
        size_t n = 0;
        for (const Piece& p : pieces) {
            n += p.ubx && p.sound && p.messageClass == cls && p.id == id ? 1 : 0;
        }
        return n;
    }

    sim::VirtualBoard board;
    std::shared_ptr<sim::UbloxReceiver> receiver;
};

TEST_F(EmulatedReceiver, SendsOnlyIdleBytesUntilAMessageIsEnabled) {
    EXPECT_EQ(read(64), Bytes(64, 0xFF));
    EXPECT_TRUE(runFor(5'000'000, 100'000).empty());
    EXPECT_GE(receiver->solutions(), 4u);
}

struct CommandCase {
    std::string name;
    Bytes frame;
    uint8_t answerId;  // 0x01 ACK-ACK, 0x00 ACK-NAK
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class EmulatedReceiverCommands : public EmulatedReceiver,
                                 public testing::WithParamInterface<CommandCase> {};

TEST_P(EmulatedReceiverCommands, AnswersWithTheAcknowledgementForTheMessage) {
    const CommandCase& c = GetParam();
    std::vector<Piece> answer = command(c.frame);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer[0].sound);
    EXPECT_EQ(answer[0].bytes, UbxFrame::build(0x05, c.answerId, {c.frame[2], c.frame[3]}));
}

Bytes rateFrame(uint16_t measRate, uint16_t navRate) {
    Bytes payload;
    UbxFrame::putU16(payload, measRate);
    UbxFrame::putU16(payload, navRate);
    UbxFrame::putU16(payload, 1);
    return UbxFrame::build(0x06, 0x08, payload);
}

INSTANTIATE_TEST_SUITE_P(
    Configuration, EmulatedReceiverCommands,
    testing::Values(
        CommandCase{"CfgMsgPosllh",
                    {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x01, 0x02, 0x01, 0x0E, 0x47},
                    0x01},
        CommandCase{"CfgMsgStatus",
                    {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x01, 0x03, 0x01, 0x0F, 0x49},
                    0x01},
        CommandCase{
            "CfgRate10Hz",
            {0xB5, 0x62, 0x06, 0x08, 0x06, 0x00, 0x64, 0x00, 0x01, 0x00, 0x01, 0x00, 0x7A, 0x12},
            0x01},
        CommandCase{"CfgMsgAllPorts", UbxFrame::build(0x06, 0x01, {0x01, 0x02, 0, 1, 0, 1, 1, 0}),
                    0x01},
        CommandCase{"CfgMsgOddLength", UbxFrame::build(0x06, 0x01, {0x01, 0x02, 1, 1}), 0x00},
        CommandCase{"CfgRateZeroPeriod", rateFrame(0, 1), 0x00},
        CommandCase{"CfgRateZeroRatio", rateFrame(100, 0), 0x00},
        CommandCase{"UnknownConfiguration", UbxFrame::build(0x06, 0x00, Bytes(20, 0)), 0x00}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(EmulatedReceiver, IgnoresBadChecksumsAndOtherClasses) {
    Bytes bad = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x01, 0x02, 0x01, 0x0E, 0x48};
    EXPECT_TRUE(command(bad).empty());
    EXPECT_TRUE(command(UbxFrame::build(0x01, 0x02, Bytes(28, 0))).empty());
    EXPECT_EQ(receiver->messageRate(0x01, 0x02), 0);
    EXPECT_EQ(receiver->rejectedFrames(), 1u);
    EXPECT_TRUE(runFor(2'000'000, 100'000).empty());
}

TEST_F(EmulatedReceiver, TakesAConfigurationAmongIdleBytesAndAcrossTransfers) {
    Bytes frame = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x01, 0x03, 0x01, 0x0F, 0x49};
    exchange({0x00, 0xFF, 0x00, 0xB5, 0x00});  // a lone sync byte among idle bytes
    exchange(Bytes{0xFF, 0x00} + Bytes(frame.begin(), frame.begin() + 4));
    exchange(Bytes(frame.begin() + 4, frame.end()));
    EXPECT_EQ(receiver->messageRate(0x01, 0x03), 1);
    EXPECT_EQ(countOf(split(read(50)), 0x05, 0x01), 1u);
}

TEST_F(EmulatedReceiver, SolutionsFollowTheConfiguredPeriodAndRate) {
    enable(0x02);
    // Default: one solution a second, the first at the next whole second.
    std::vector<Piece> out = runFor(999'000, 1'000);
    EXPECT_EQ(countOf(out, 0x01, 0x02), 0u);
    out = runFor(3'001'000, 1'000);
    EXPECT_EQ(countOf(out, 0x01, 0x02), 4u);

    setPeriod(100);
    EXPECT_EQ(receiver->periodMs(), 100);
    EXPECT_EQ(countOf(runFor(1'000'000), 0x01, 0x02), 10u);

    // Every second solution.
    enable(0x02, 2);
    enable(0x03, 1);
    out = runFor(1'000'000);
    EXPECT_EQ(countOf(out, 0x01, 0x02), 5u);
    EXPECT_EQ(countOf(out, 0x01, 0x03), 10u);

    enable(0x02, 0);
    enable(0x03, 0);
    EXPECT_TRUE(runFor(1'000'000).empty());
}

TEST_F(EmulatedReceiver, PositionAndStatusCarryTheWorldsFix) {
    struct Case {
        double lat, lon, height, hmsl, hacc, vacc;
        int32_t eLat, eLon, eHeight, eHmsl;
        uint32_t eHacc, eVacc;
    };
    enable(0x02);
    enable(0x03);
    setPeriod(100);
    for (const Case& c : {
             Case{-33.8, 150.0, 61.234, 45.678, 2.5, 4.0, -338000000, 1500000000, 61234, 45678,
                  2500, 4000},
             Case{12.3456789, -179.9999999, -12.0004, -0.0006, 0.0, 1e4, 123456789, -1799999999,
                  -12000, -1, 0, 10000000},
             // Out of range for the fields: held at their ends.
             Case{0.0, 0.0, 3e6, -3e6, -1.0, 5e6, 0, 0, 2147483647, -2147483647 - 1, 0,
                  4294967295u},
         }) {
        board.world().update([&](sim::WorldState& w) {
            w.gnss.latitudeDeg = c.lat;
            w.gnss.longitudeDeg = c.lon;
            w.gnss.heightEllipsoidM = c.height;
            w.gnss.heightMslM = c.hmsl;
            w.gnss.horizontalAccuracyM = c.hacc;
            w.gnss.verticalAccuracyM = c.vacc;
            w.gnss.timeOfWeekMs = 518400000;
            w.gnss.fixType = 3;
            w.gnss.statusFlags = 0x0D;
        });
        std::vector<Piece> out = runFor(100'000, 100'000);
        ASSERT_EQ(out.size(), 2u);
        UbxFrame::Posllh p;
        p.iTOW = 518400000;
        p.lat = c.eLat;
        p.lon = c.eLon;
        p.height = c.eHeight;
        p.hMSL = c.eHmsl;
        p.hAcc = c.eHacc;
        p.vAcc = c.eVacc;
        EXPECT_EQ(out[0].bytes, UbxFrame::navPosllh(p)) << c.lat << " " << c.lon;
        ASSERT_EQ(out[1].bytes.size(), 8u + 16u);
        EXPECT_EQ(out[1].id, 0x03);
        EXPECT_EQ(UbxFrame::getU32(&out[1].bytes[6]), 518400000u);
        EXPECT_EQ(out[1].bytes[10], 3);
        EXPECT_EQ(out[1].bytes[11], 0x0D);
        EXPECT_TRUE(out[1].sound);
    }
}

// NAV-VELNED as the protocol lays it out: iTOW U4 ms; velN, velE, velD I4 cm/s; speed, gSpeed
// U4 cm/s; heading I4 1e-5 deg; sAcc U4 cm/s; cAcc U4 1e-5 deg; little-endian, 36 bytes.
TEST_F(EmulatedReceiver, VelocityFramesCarryTheWorldsVelocityInTheProtocolsLayout) {
    auto setVelocity = [&](uint32_t iTOW, double north, double east, double down) {
        board.world().update([&](sim::WorldState& w) {
            w.gnss.timeOfWeekMs = iTOW;
            w.gnss.velocityNorthMs = north;
            w.gnss.velocityEastMs = east;
            w.gnss.velocityDownMs = down;
            w.gnss.speedAccuracyMs = 0.3;
        });
    };
    enable(0x12);
    setPeriod(100);
    EXPECT_EQ(receiver->messageRate(0x01, 0x12), 1);

    // 3 m/s north, 4 east, 0.5 up: 5 m/s over the ground on a course of 53.13010°, 5.02 m/s
    // in all; the course is good to atan(0.3 / 5) = 3.43363°.
    setVelocity(518400000, 3.0, 4.0, -0.5);
    std::vector<Piece> out = runFor(100'000, 100'000);
    ASSERT_EQ(out.size(), 1u);
    const Bytes expected = {0xB5, 0x62, 0x01, 0x12, 0x24, 0x00,  // sync, NAV, VELNED, 36 bytes
                            0x00, 0x28, 0xE6, 0x1E,              // iTOW 518400000
                            0x2C, 0x01, 0x00, 0x00,              // velN 300
                            0x90, 0x01, 0x00, 0x00,              // velE 400
                            0xCE, 0xFF, 0xFF, 0xFF,              // velD -50
                            0xF6, 0x01, 0x00, 0x00,              // speed 502
                            0xF4, 0x01, 0x00, 0x00,              // gSpeed 500
                            0xF2, 0x11, 0x51, 0x00,              // heading 5313010
                            0x1E, 0x00, 0x00, 0x00,              // sAcc 30
                            0x43, 0x3D, 0x05, 0x00,              // cAcc 343363
                            0xCF, 0x3C};                         // CK_A, CK_B
    EXPECT_EQ(out[0].bytes, expected);

    // The flight code's own scanner and parser take it as a sound frame of its length.
    UBXScanner scanner;
    UBXParser parser(&scanner);
    int state = 0;
    for (uint8_t byte : out[0].bytes) {
        state = scanner.update(byte);
    }
    ASSERT_EQ(state, UBXScanner::kFrameComplete);
    parser.updateMessageData();
    EXPECT_EQ(scanner.getMessageLength(), 36u + 8u);
    EXPECT_EQ(parser.checkMessage(), 1);

    // Southwest and sinking: the course goes on past 180°; standing still, the course says
    // nothing and its accuracy is the whole half turn.
    struct Case {
        double north, east, down;
        int32_t heading;
        uint32_t speed, cAcc;
    };
    for (const Case& c :
         {Case{-3.0, -4.0, 0.25, 23313010, 501, 343363}, Case{0.0, 0.0, 0.0, 0, 0, 18000000}}) {
        setVelocity(518400100, c.north, c.east, c.down);
        out = runFor(100'000, 100'000);
        ASSERT_EQ(out.size(), 1u);
        const uint8_t* payload = out[0].bytes.data() + 6;
        EXPECT_TRUE(out[0].sound);
        EXPECT_EQ(UbxFrame::getI32(payload + 4), static_cast<int32_t>(c.north * 100.0));
        EXPECT_EQ(UbxFrame::getI32(payload + 8), static_cast<int32_t>(c.east * 100.0));
        EXPECT_EQ(UbxFrame::getI32(payload + 12), static_cast<int32_t>(c.down * 100.0));
        EXPECT_EQ(UbxFrame::getU32(payload + 16), c.speed);
        EXPECT_EQ(UbxFrame::getI32(payload + 24), c.heading) << c.north;
        EXPECT_EQ(UbxFrame::getU32(payload + 32), c.cAcc) << c.north;
    }
}

// The sky's latency, measured from what comes out of the port: a fix that moves steadily
// tells by its value when it was true, and so does the velocity, and so does the time of week
// the receiver stamps on it.
TEST_F(EmulatedReceiver, SolutionsDescribeTheMomentTheLatencyAgo) {
    constexpr double kLatencyS = 0.1;
    constexpr double kLatitudePerS = 1e-3;  // degrees, fast enough to tell a millisecond
    constexpr double kNorthAccelerationMs2 = 20.0;
    sim::ReceiverSky sky({{0.0, kLatencyS, 0.0}}, 1);
    enable(0x02);
    enable(0x12);
    setPeriod(100);
    const uint64_t startUs = board.nowMicros();
    std::vector<double> positionLags;
    std::vector<double> velocityLags;
    std::vector<double> stampLags;
    for (int ms = 0; ms <= 3000; ++ms) {
        const double t = ms / 1000.0;
        board.world().update([&](sim::WorldState& w) {
            w.gnss.latitudeDeg = 52.0 + kLatitudePerS * t;
            w.gnss.velocityNorthMs = kNorthAccelerationMs2 * t;
            w.gnss.timeOfWeekMs = 345600000u + static_cast<uint32_t>(ms);
            sky.apply(w.gnss, t);
        });
        if (ms == 0) {
            continue;  // the truth from the start of the clock on
        }
        board.advanceClock(1000);
        const double now = (board.nowMicros() - startUs) / 1e6;
        for (const Piece& p : split(read(200))) {
            const uint8_t* payload = p.bytes.data() + 6;
            stampLags.push_back(now - (UbxFrame::getU32(payload) - 345600000u) / 1000.0);
            if (p.id == 0x02) {
                const double latitude = UbxFrame::getI32(payload + 8) / 1e7;
                positionLags.push_back(now - (latitude - 52.0) / kLatitudePerS);
            } else if (p.id == 0x12) {
                const double north = UbxFrame::getI32(payload + 4) / 100.0;
                velocityLags.push_back(now - north / kNorthAccelerationMs2);
            }
        }
    }
    ASSERT_GE(positionLags.size(), 25u);
    ASSERT_EQ(velocityLags.size(), positionLags.size());
    // The velocity's centimetres tell half a millisecond.
    for (double lag : positionLags) {
        EXPECT_NEAR(lag, kLatencyS, 0.0002);
    }
    for (double lag : velocityLags) {
        EXPECT_NEAR(lag, kLatencyS, 0.0006);
    }
    for (double lag : stampLags) {
        EXPECT_NEAR(lag, kLatencyS, 0.0002);
    }
}

// The sky's white noise: the given RMS on each horizontal axis, 1.5 times that vertically,
// fresh from solution to solution; none asked, none given.
TEST(ReceiverSkyTest, ScattersEachFixByTheGivenNoise) {
    constexpr double kNoiseM = 0.5;
    constexpr double kMetresPerDegree = 6371000.0 * 3.14159265358979323846 / 180.0;
    sim::ReceiverSky noisy({{0.0, 0.0, kNoiseM}}, 4);
    sim::ReceiverSky quiet({{0.0, 0.0, 0.0}}, 4);
    double north2 = 0.0, up2 = 0.0, velocity2 = 0.0, neighbours = 0.0;
    double previousNorth = 0.0;
    constexpr int kFixes = 20000;
    for (int i = 0; i < kFixes; ++i) {
        sim::GnssFix truth;
        truth.latitudeDeg = 10.0;
        truth.heightMslM = 100.0;
        sim::GnssFix fix = truth;
        noisy.apply(fix, i * 0.1);
        const double north = (fix.latitudeDeg - 10.0) * kMetresPerDegree;
        north2 += north * north;
        up2 += (fix.heightMslM - 100.0) * (fix.heightMslM - 100.0);
        velocity2 += fix.velocityNorthMs * fix.velocityNorthMs;
        neighbours += north * previousNorth;
        previousNorth = north;
        // Latency and noise 0: the fix of the moment, as it was.
        sim::GnssFix moving = truth;
        moving.latitudeDeg += i * 1e-6;
        moving.velocityNorthMs = 0.1 * i;
        sim::GnssFix still = moving;
        quiet.apply(still, i * 0.1);
        ASSERT_EQ(still.latitudeDeg, moving.latitudeDeg);
        ASSERT_EQ(still.velocityNorthMs, moving.velocityNorthMs);
    }
    EXPECT_NEAR(std::sqrt(north2 / kFixes), kNoiseM, 0.02);
    EXPECT_NEAR(std::sqrt(up2 / kFixes), 1.5 * kNoiseM, 0.03);
    EXPECT_NEAR(std::sqrt(velocity2 / kFixes), 0.05 * kNoiseM / 0.3, 0.005);
    EXPECT_LT(std::fabs(neighbours / north2), 0.05);  // white: no likeness from fix to fix
    // Without a statement the receiver is the real one.
    const sim::ReceiverSky::Quality standard = sim::ReceiverSky({}, 1).qualityAt(5.0);
    EXPECT_DOUBLE_EQ(standard.latencyS, 0.1);
    EXPECT_DOUBLE_EQ(standard.noiseM, 0.3);
}

TEST_F(EmulatedReceiver, DisturbancesOnDemand) {
    enable(0x02);
    enable(0x03);
    setPeriod(100);

    receiver->corruptNextFrames(3);
    std::vector<Piece> out = runFor(200'000);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FALSE(out[0].sound);
    EXPECT_FALSE(out[1].sound);
    EXPECT_FALSE(out[2].sound);
    EXPECT_TRUE(out[3].sound);

    receiver->setNmeaBetweenFrames(true);
    out = runFor(100'000);
    ASSERT_EQ(out.size(), 4u);
    for (size_t i : {0u, 2u}) {
        ASSERT_FALSE(out[i].ubx);
        std::string sentence(out[i].bytes.begin(), out[i].bytes.end());
        ASSERT_EQ(sentence.front(), '$');
        ASSERT_EQ(sentence.substr(sentence.size() - 2), "\r\n");
        unsigned sum = 0;
        size_t star = sentence.find('*');
        for (size_t k = 1; k < star; ++k) {
            sum ^= static_cast<unsigned char>(sentence[k]);
        }
        EXPECT_EQ(std::stoul(sentence.substr(star + 1, 2), nullptr, 16), sum) << sentence;
    }
    receiver->setNmeaBetweenFrames(false);

    receiver->setOtherMessages(true);
    out = runFor(100'000);
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(countOf(out, 0x01, 0x04), 1u);
    EXPECT_EQ(countOf(out, 0x0D, 0x01), 1u);
    receiver->setOtherMessages(false);

    receiver->setStatusOnly(true);
    out = runFor(1'000'000);
    EXPECT_EQ(out.size(), 10u);
    EXPECT_EQ(countOf(out, 0x01, 0x03), 10u);
}

TEST_F(EmulatedReceiver, ReplayPlaysTheStreamThenIdles) {
    enable(0x02);
    setPeriod(100);
    Bytes stream = {0x01, 0x02, 0xB5, 0x62, 0x00, 0xFF, 0x7E};
    receiver->replay(stream);
    board.advanceClock(1'000'000);
    Bytes got = read(4);
    got = got + read(8);
    EXPECT_EQ(got, stream + Bytes(5, 0xFF));
    EXPECT_TRUE(receiver->replayFinished());
    // The host's configuration is still taken, but nothing is answered.
    EXPECT_TRUE(command(UbxFrame::build(0x06, 0x01, {0x01, 0x03, 1})).empty());
    EXPECT_EQ(receiver->messageRate(0x01, 0x03), 1);
}

TEST_F(EmulatedReceiver, HostThatStopsReadingLosesOldSolutions) {
    enable(0x02);
    setPeriod(100);
    board.advanceClock(3'600'000'000ULL);  // an hour without a read
    std::vector<Piece> out = split(read(4000));
    EXPECT_EQ(countOf(out, 0x01, 0x02), 16u);
    EXPECT_LE(receiver->pendingBytes(), sim::UbloxReceiver::kTxBufferBytes);
}

}  // namespace
