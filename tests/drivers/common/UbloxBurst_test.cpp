#include "drivers/common/UbloxBurst.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "drivers/common/Ublox.h"
#include "sim/board/SpiController.h"
#include "sim/board/VirtualBoard.h"
#include "sim/chips/UbloxReceiver.h"
#include "sim/chips/UbxFrame.h"
#include "sim/wiring/ReceiverWiring.h"
#include "tests/drivers/common/UbxRecordings.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::UbxFrame;

constexpr const char* kDevice = "/dev/spidev0.0";
constexpr size_t kBurst = UbloxBurst::kBurstBytes;
// A call that finds nothing reads its 512 bytes in this many transfers.
constexpr size_t kBurstsPerCall = 512 / kBurst;

UbxFrame::Posllh somePosition(int32_t lon = 1500000000) {
    UbxFrame::Posllh p;
    p.iTOW = 345600000;
    p.lon = lon;
    p.lat = -338000000;
    p.height = 61234;
    p.hMSL = 45678;
    p.hAcc = 2500;
    p.vAcc = 4000;
    return p;
}

Bytes idle(size_t count) {
    return Bytes(count, 0xFF);
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What one link made of a stream: every position decoded, and the navigation status it had
// seen after each.
struct Decoded {
    std::vector<std::vector<double>> positions;
    std::vector<int> statusAfter;  // gpsFix | flags << 8, -1 for none yet
    int finalStatus = -1;
    bool operator==(const Decoded& o) const {
        return positions == o.positions && statusAfter == o.statusAfter &&
               finalStatus == o.finalStatus;
    }
};

int statusOf(const ReceiverLink& link) {
    uint8_t fix = 0;
    uint8_t flags = 0;
    return link.lastNavigationStatus(fix, flags) ? fix | flags << 8 : -1;
}

class UbloxBurstLink : public testing::Test {
  protected:
    void SetUp() override {
        board.install();
        board.useVirtualClock();
        receiver = sim::attachReceiver(board);
    }

    std::vector<sim::Access> transfers() { return board.record().spiTransfers(kDevice); }
    size_t count(sim::Access::Kind kind) { return board.record().count(kind); }

    // The receiver plays exactly these bytes, then 0xFF.
    void play(const Bytes& stream) { receiver->replay(stream); }

    // Asks the link for NAV-POSLLH until the receiver has played the whole stream and the
    // link has nothing left to decode.
    Decoded decodeAll(ReceiverLink& link) {
        Decoded out;
        std::vector<double> data;
        for (;;) {
            const bool finished = receiver->replayFinished();
            if (link.decodeSingleMessage(ReceiverLink::NAV_POSLLH, data) == 1) {
                out.positions.push_back(data);
                out.statusAfter.push_back(statusOf(link));
            } else if (finished) {
                out.finalStatus = statusOf(link);
                return out;
            }
        }
    }

    // No transfer of the burst link holds the shared bus longer than one of the one-byte
    // link's (one byte at 50 kHz).
    void expectShortTransfers(const std::string& context) {
        const uint64_t oneByteLink = sim::SpiController::busNanoseconds(1, 50000);
        for (const sim::Access& t : transfers()) {
            ASSERT_LE(t.tx.size(), kBurst) << context;
            ASSERT_LE(sim::SpiController::busNanoseconds(t.tx.size(), t.value), oneByteLink)
                << context << ": " << t.tx.size() << " bytes at " << t.value << " Hz";
            ASSERT_EQ(t.bits, 8u) << context;
        }
    }

    sim::VirtualBoard board;
    std::shared_ptr<sim::UbloxReceiver> receiver;
};

TEST_F(UbloxBurstLink, ConfiguresInPiecesOnOneKeptNode) {
    UbloxBurst gps(kDevice);
    ASSERT_EQ(gps.testConnection(), 1);
    EXPECT_EQ(gps.changeRate(), 14);
    EXPECT_EQ(gps.enableNAV_POSLLH(), 11);
    // The receiver took the messages whole, though they came in pieces.
    std::vector<Bytes> got = receiver->receivedFrames();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], Bytes(std::begin(UBXMessages::CFG_MSG_ENABLE_NAV_POSLLH),
                            std::end(UBXMessages::CFG_MSG_ENABLE_NAV_POSLLH)));
    EXPECT_EQ(got[1], Bytes(std::begin(UBXMessages::CFG_MSG_ENABLE_NAV_STATUS),
                            std::end(UBXMessages::CFG_MSG_ENABLE_NAV_STATUS)));
    EXPECT_EQ(got[2],
              Bytes(std::begin(UBXMessages::CFG_RATE_10HZ), std::end(UBXMessages::CFG_RATE_10HZ)));
    EXPECT_EQ(receiver->messageRate(0x01, 0x02), 1);
    EXPECT_EQ(receiver->messageRate(0x01, 0x03), 1);
    EXPECT_EQ(receiver->periodMs(), 100);
    expectShortTransfers("configuration");
    EXPECT_EQ(count(sim::Access::Kind::Open), 1u);
    EXPECT_EQ(count(sim::Access::Kind::Close), 0u);
    // Reads send the receiver's own idle byte.
    for (const sim::Access& t : transfers()) {
        if (t.tx == Bytes(kBurst, 0xFF)) {
            return;
        }
    }
    ADD_FAILURE() << "no read transfer";
}

// Whatever way the stream falls into transfers, the burst link hands the parser the frames
// the one-byte link does, and leaves the same navigation status.
TEST_F(UbloxBurstLink, DecodesWhatTheOneByteLinkDecodes) {
    UbxFrame::Status status;
    status.gpsFix = 3;
    status.flags = 0x0F;
    const Bytes statusFrame = UbxFrame::navStatus(status);
    const Bytes position = UbxFrame::navPosllh(somePosition());
    const Bytes other = UbxFrame::navPosllh(somePosition(-1234567890));
    UbxFrame::Posllh ones;  // a payload of nothing but 0xFF bytes
    ones.iTOW = 0xFFFFFFFFu;
    ones.lon = ones.lat = ones.height = ones.hMSL = -1;
    ones.hAcc = ones.vAcc = 0xFFFFFFFFu;
    UbxFrame::Posllh zeros{};
    Bytes bad = position;
    bad[20] ^= 0x80;
    const std::string nmea = "$GNTXT,01,01,02,u-blox AG - www.u-blox.com*4E\r\n";

    struct Case {
        std::string name;
        Bytes stream;
    };
    std::vector<Case> cases;
    for (size_t offset = 0; offset <= kBurst; ++offset) {
        cases.push_back({"frame after " + std::to_string(offset) + " idle bytes",
                         idle(offset) + position + idle(offset) + other});
    }
    cases.push_back({"frames back to back", statusFrame + position + other + statusFrame});
    cases.push_back({"a frame split across calls", idle(507) + position + idle(1000) + other});
    cases.push_back({"a payload of all ones", idle(3) + UbxFrame::navPosllh(ones) + position});
    cases.push_back({"a payload of all zeros", idle(5) + UbxFrame::navPosllh(zeros)});
    cases.push_back({"bad frames and foreign traffic",
                     bad + Bytes(nmea.begin(), nmea.end()) + UbxFrame::ack(0x06, 0x08) +
                         Bytes{0xB5, 0x00, 0xB5} + position + Bytes{0xB5, 0x62, 0x01} + other});
    cases.push_back({"status only", statusFrame + idle(40) + statusFrame});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.stream);
        Ublox byteLink(kDevice);
        const Decoded expected = decodeAll(byteLink);

        play(c.stream);
        board.record().clear();
        UbloxBurst burstLink(kDevice);
        const Decoded got = decodeAll(burstLink);
        EXPECT_TRUE(got == expected)
            << got.positions.size() << " positions, expected " << expected.positions.size();
        expectShortTransfers(c.name);
    }
}

TEST_F(UbloxBurstLink, RestsOnlyAfterATransferThatBroughtNothing) {
    UbloxBurst gps(kDevice);
    std::vector<double> data;
    // Every transfer brings some of the frame: no rest at all.
    play(idle(3) + UbxFrame::navPosllh(somePosition()));
    ASSERT_EQ(gps.decodeSingleMessage(ReceiverLink::NAV_POSLLH, data), 1);
    EXPECT_EQ(count(sim::Access::Kind::Sleep), 0u);

    // A receiver with nothing to say, idle or not driving its line at all: a call reads its
    // 512 bytes in transfers of eight, each after a rest.
    struct Case {
        const char* name;
        sim::Fault fault;
    };
    for (const Case& c : {Case{"idle", sim::Fault::None}, Case{"line low", sim::Fault::Silent}}) {
        play({});
        board.setFault(kDevice, c.fault);
        data = {1.0};
        EXPECT_EQ(gps.decodeSingleMessage(ReceiverLink::NAV_POSLLH, data), 0) << c.name;
        board.record().clear();
        EXPECT_EQ(gps.decodeSingleMessage(ReceiverLink::NAV_POSLLH, data), 0) << c.name;
        EXPECT_EQ(data, std::vector<double>{1.0}) << c.name;
        std::vector<sim::Access> all = board.record().all();
        ASSERT_EQ(all.size(), 2 * kBurstsPerCall) << c.name;
        for (size_t i = 0; i < all.size(); i += 2) {
            ASSERT_EQ(all[i].kind, sim::Access::Kind::Sleep) << c.name << " " << i;
            ASSERT_EQ(all[i].value, UbloxBurst::kIdlePauseUs) << c.name;
            ASSERT_EQ(all[i + 1].kind, sim::Access::Kind::SpiTransfer) << c.name << " " << i;
            ASSERT_EQ(all[i + 1].tx, Bytes(kBurst, 0xFF)) << c.name;
        }
    }
}

TEST_F(UbloxBurstLink, NodeThatFailsIsOpenedAgainWithOneLinePerOutage) {
    UbloxBurst gps(kDevice);
    ASSERT_EQ(gps.testConnection(), 1);
    gps.changeRate();
    std::vector<double> data;
    auto nextFix = [&] {
        board.advanceClock(100'000);
        return gps.decodeSingleMessage(ReceiverLink::NAV_POSLLH, data);
    };
    ASSERT_EQ(nextFix(), 1);

    // Each outage lasts three calls, one fault a call.
    struct Outage {
        const char* name;
        std::vector<std::pair<sim::Fault, int>> faults;
        const char* line;
    };
    const Outage outages[] = {
        {"transfers fail",
         {{sim::Fault::ReadError, 0}, {sim::Fault::ReadError, 0}, {sim::Fault::ReadError, 0}},
         "Receiver link /dev/spidev0.0 failed (Input/output error); opening it again at the "
         "next read\n"},
        {"device gone, then its node",
         {{sim::Fault::ReadError, ENODEV}, {sim::Fault::Absent, 0}, {sim::Fault::Absent, 0}},
         "Receiver link /dev/spidev0.0 failed (No such device); opening it again at the next "
         "read\n"},
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string expectedLines;
    for (const Outage& o : outages) {
        board.record().clear();
        for (const auto& [fault, error] : o.faults) {
            board.setFault(kDevice, fault, error);
            EXPECT_EQ(nextFix(), 0) << o.name;
        }
        expectedLines += o.line;
        // Every attempt but the first, which found the node still open, opened it afresh,
        // and every node that opened was closed again after its failure.
        std::vector<sim::Access> opens = board.record().of(sim::Access::Kind::Open);
        EXPECT_EQ(opens.size(), 3 * kBurstsPerCall - 1) << o.name;
        size_t opened = 0;
        for (const sim::Access& open : opens) {
            opened += open.result >= 0;
        }
        EXPECT_EQ(count(sim::Access::Kind::Close), opened + 1) << o.name;

        board.setFault(kDevice, sim::Fault::None);
        ASSERT_EQ(nextFix(), 1) << o.name;
        EXPECT_EQ(data.size(), 7u) << o.name;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expectedLines);
    // Unlike the one-byte link's transfers, the kept node says nothing per attempt.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(UbloxBurstLink, AbsentReceiverReportsOneOutageAndTheConfigurationFailure) {
    board.setFault(kDevice, sim::Fault::Absent);
    UbloxBurst gps(kDevice);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gps.testConnection(), 0);
    EXPECT_EQ(gps.changeRate(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Receiver link /dev/spidev0.0 does not open (No such file or directory); opening "
              "it again at the next read\n"
              "Could not configure ublox over SPI\nCould not configure ublox over SPI\n");
}

TEST_F(UbloxBurstLink, ReceiverThatStopsYieldsZerosAndRests) {
    UbloxBurst gps(kDevice);
    ASSERT_EQ(gps.testConnection(), 1);
    gps.changeRate();
    std::vector<double> data;
    int fixes = 0;
    for (int i = 0; i < 5; ++i) {
        board.advanceClock(100'000);
        fixes += gps.decodeSingleMessage(ReceiverLink::NAV_POSLLH, data);
    }
    EXPECT_EQ(fixes, 5);
    // From now on the port only idles, whatever time passes. The first two calls still take
    // in what was under way: the start of a frame cut off, whose length the idle bytes may
    // make as long as the scanner's buffer.
    play({});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(gps.decodeSingleMessage(ReceiverLink::NAV_POSLLH, data), 0);
    }
    board.record().clear();
    const uint64_t before = board.nowMicros();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gps.decodeSingleMessage(ReceiverLink::NAV_POSLLH, data), 0);
    }
    EXPECT_EQ(transfers().size(), 3 * kBurstsPerCall);
    // The thread spent the time resting before every transfer.
    EXPECT_EQ(board.nowMicros() - before, 3 * kBurstsPerCall * UbloxBurst::kIdlePauseUs);
}

TEST_F(UbloxBurstLink, UnknownKindReturnsAtOnceWithoutTransfer) {
    UbloxBurst gps(kDevice);
    play(UbxFrame::navPosllh(somePosition()));
    std::vector<double> data;
    for (int kind : {0, 0x0101, 0x0104}) {
        EXPECT_EQ(gps.decodeSingleMessage(static_cast<ReceiverLink::message_t>(kind), data), 0);
    }
    EXPECT_TRUE(transfers().empty());
}

// The recorded receiver streams, every message the parser decodes, through both links.
TEST_F(UbloxBurstLink, RecordedStreamsDecodeAsThroughTheOneByteLink) {
    for (const std::string& file : ubxtest::recordingNames()) {
        SCOPED_TRACE(file);
        const Bytes data = ubxtest::readRecording(file);
        if (data.empty()) {
            GTEST_SKIP() << "recording " << file << " is not here";
        }
        play(data);
        Ublox byteLink(kDevice);
        const Decoded expected = decodeAll(byteLink);

        play(data);
        UbloxBurst burstLink(kDevice);
        const Decoded got = decodeAll(burstLink);
        EXPECT_TRUE(got == expected)
            << got.positions.size() << " positions, expected " << expected.positions.size();
        std::cout << file << ": " << got.positions.size() << " positions through both links\n";
    }
}

}  // namespace
