#include "sim/chips/UbloxReceiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/common/SPIdev.h"
#include "sim/board/VirtualBoard.h"
#include "sim/chips/UbxFrame.h"
#include "sim/wiring/ReceiverWiring.h"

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
