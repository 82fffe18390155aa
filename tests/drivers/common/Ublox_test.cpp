/*
 * Drives the u-blox SPI link against a simulated receiver on a virtual board and checks both what
 * goes out on the bus and what is decoded from the bytes that come back. A test either plays a
 * fixed byte stream, with 0xFF after its end, or lets the simulated receiver answer on its own as
 * the clock advances. The board must be installed before the link makes a transfer, and its access
 * record is cleared before a step whose transfers are counted. Two limits shape most streams: a
 * call gives up after 512 one-byte reads, and configuration messages also consume stream bytes
 * while being sent.
 */
#include "drivers/common/Ublox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Platform.h"
#include "sim/board/VirtualBoard.h"
#include "sim/chips/UbloxReceiver.h"
#include "sim/chips/UbxFrame.h"
#include "sim/wiring/ReceiverWiring.h"
#include "tests/drivers/common/UbxRecordings.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::UbxFrame;

constexpr const char* kDevice = "/dev/spidev0.0";

// Two sync bytes, class and id, a little-endian length, the payload, then two checksum bytes over
// everything between sync and checksum. Here 06+01+03+00+01+02+01 gives 0x0E, and the running sums
// 6+7+10+10+11+13+14 = 71 give 0x47.
const Bytes kEnablePosllh = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x01, 0x02, 0x01, 0x0E, 0x47};
const Bytes kEnableStatus = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x01, 0x03, 0x01, 0x0F, 0x49};
// The payload starts with the period in milliseconds, low byte first: 0x64 0x00 is 100 ms, hence
// ten solutions a second.
const Bytes kRate10Hz = {0xB5, 0x62, 0x06, 0x08, 0x06, 0x00, 0x64,
                         0x00, 0x01, 0x00, 0x01, 0x00, 0x7A, 0x12};

// Both configuration messages of testConnection clock out this many receiver bytes first.
constexpr size_t kConfigurationBytes = 22;

// Raw message units: 1e-7 degree for the angles and millimetres for the rest, so lat -338000000 is
// -33.8 degrees. A negative latitude also shows that the sign survives decoding.
UbxFrame::Posllh somePosition() {
    UbxFrame::Posllh p;
    p.iTOW = 345600000;
    p.lon = 1500000000;
    p.lat = -338000000;
    p.height = 61234;
    p.hMSL = 45678;
    p.hAcc = 2500;
    p.vAcc = 4000;
    return p;
}

// The order is that of the message payload, without scaling. A double holds any 32-bit integer
// exactly, so the tests can compare with == instead of a tolerance.
std::vector<double> valuesOf(const UbxFrame::Posllh& p) {
    return {double(p.iTOW), double(p.lon),  double(p.lat), double(p.height),
            double(p.hMSL), double(p.hAcc), double(p.vAcc)};
}

Bytes idle(size_t count) {
    return Bytes(count, 0xFF);
}

// The left operand is taken by value, so appending changes a copy and the caller's frame can be
// used again in a later stream.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UbloxLink : public testing::Test {
  protected:
    void SetUp() override {
        board.install();
        board.useVirtualClock();
        receiver = sim::attachReceiver(board);
    }

    std::vector<sim::Access> transfers() { return board.record().spiTransfers(kDevice); }

    // The receiver plays exactly these bytes, then 0xFF.
    void play(const Bytes& stream) { receiver->replay(stream); }

    // Members are built in this order and destroyed in reverse, so the link goes before the board
    // it talks to. The link is also built before SetUp installs the board, so its constructor must
    // not depend on an installed board.
    sim::VirtualBoard board;
    std::shared_ptr<sim::UbloxReceiver> receiver;
    Ublox gps{kDevice};
};

TEST_F(UbloxLink, SendsEachConfigurationAsOneTransfer) {
    struct Case {
        const char* name;
        int (Ublox::*send)();
        Bytes bytes;
    };
    for (const Case& c : {Case{"NAV-POSLLH", &Ublox::enableNAV_POSLLH, kEnablePosllh},
                          Case{"NAV-STATUS", &Ublox::enableNAV_STATUS, kEnableStatus},
                          Case{"CFG-RATE", &Ublox::changeRate, kRate10Hz}}) {
        // Drops the previous case's transfer, so that the size check below counts this message
        // alone.
        board.record().clear();
        EXPECT_EQ((gps.*c.send)(), static_cast<int>(c.bytes.size())) << c.name;
        std::vector<sim::Access> sent = transfers();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].tx, c.bytes) << c.name;
        EXPECT_EQ(sent[0].value, 50000u) << c.name;
        EXPECT_EQ(sent[0].bits, 8u) << c.name;
    }
    // The receiver took them as a receiver would.
    EXPECT_EQ(receiver->messageRate(0x01, 0x02), 1);
    EXPECT_EQ(receiver->messageRate(0x01, 0x03), 1);
    // The 0x64 0x00 of the rate message, read back as a period by the simulated receiver.
    EXPECT_EQ(receiver->periodMs(), 100);
}

TEST_F(UbloxLink, ReceiverWithNothingToSayCostsExactly512OneByteReads) {
    struct Case {
        const char* name;
        sim::Fault fault;
    };
    // An idle line and a silent device must look the same to the caller: no result, the same
    // number of reads and an untouched output vector.
    for (const Case& c : {Case{"all 0xFF", sim::Fault::None}, Case{"silent", sim::Fault::Silent}}) {
        play({});
        board.setFault(kDevice, c.fault);
        for (int call = 0; call < 2; ++call) {
            board.record().clear();
            // A marker value: finding it unchanged afterwards shows that a call which decodes
            // nothing neither clears nor extends the vector.
            std::vector<double> data{1.0};
            const int result =
                call == 0 ? gps.testConnection() : gps.decodeSingleMessage(Ublox::NAV_POSLLH, data);
            EXPECT_EQ(result, 0) << c.name;
            std::vector<sim::Access> sent = transfers();
            // testConnection sends its two configuration messages before it reads;
            // decodeSingleMessage sends none. The first call therefore makes 514 transfers and the
            // second 512.
            const size_t configuration = call == 0 ? 2 : 0;
            ASSERT_EQ(sent.size(), 512u + configuration) << c.name;
            for (size_t i = configuration; i < sent.size(); ++i) {
                ASSERT_EQ(sent[i].tx, Bytes{0x00}) << c.name << " read " << i;
                ASSERT_EQ(sent[i].value, 50000u);
                ASSERT_EQ(sent[i].bits, 8u);
            }
            EXPECT_EQ(data, std::vector<double>{1.0}) << c.name;
        }
    }
}

TEST_F(UbloxLink, UnknownKindReturnsAtOnceWithoutTransfer) {
    // A valid frame is waiting, so a result of 0 comes from the rejected kind and not from an
    // empty stream. Among the kinds, 0x0201 has the class and id bytes of NAV-POSLLH swapped.
    play(UbxFrame::navPosllh(somePosition()));
    for (int kind : {0, 0x0101, 0x0104, 0x0501, 0x0201}) {
        std::vector<double> data;
        EXPECT_EQ(gps.decodeSingleMessage(static_cast<Ublox::message_t>(kind), data), 0) << kind;
    }
    EXPECT_TRUE(transfers().empty());
}

TEST_F(UbloxLink, ConnectionTestAcceptsAnySoundFrame) {
    struct Case {
        const char* name;
        Bytes frame;
        int result;
    };
    Bytes bad = UbxFrame::navPosllh(somePosition());
    // Byte 10 is the lowest byte of the longitude: six header bytes, then four of time of week.
    // The checksum is left as it was and so no longer matches.
    bad[10] ^= 0x01;
    for (const Case& c :
         {Case{"ACK-ACK", UbxFrame::ack(0x06, 0x01), 1},
          Case{"NAV-POSLLH", UbxFrame::navPosllh(somePosition()), 1},
          Case{"NAV-STATUS", UbxFrame::navStatus({}), 1}, Case{"bad checksum", bad, 0}}) {
        // SPI sends and receives at once, so without this padding the first 22 bytes of the frame
        // would be clocked out during the two 11-byte configuration messages.
        play(idle(kConfigurationBytes) + c.frame);
        board.record().clear();
        EXPECT_EQ(gps.testConnection(), c.result) << c.name;
        // Takes off the two configuration transfers. A sound frame ends the reading on its last
        // byte, 36 reads for NAV-POSLLH, while the damaged one runs to the limit of 512.
        const size_t reads = transfers().size() - 2;
        EXPECT_EQ(reads, c.result == 1 ? c.frame.size() : 512u) << c.name;
    }
}

TEST_F(UbloxLink, ConnectionTestOnALiveReceiverSeesItsAcknowledgement) {
    // Nothing is played here, so the accepted frame has to come from the receiver's own reaction
    // to being configured.
    EXPECT_EQ(gps.testConnection(), 1);
    std::vector<Bytes> got = receiver->receivedFrames();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kEnablePosllh);
    EXPECT_EQ(got[1], kEnableStatus);
}

TEST_F(UbloxLink, WantedMessageAfterAnotherDecodedKindStillArrives) {
    UbxFrame::Status status;
    status.gpsFix = 3;
    status.flags = 0x0F;
    Bytes statusFrame = UbxFrame::navStatus(status);

    // One call must read past the status frame and the idle gap and go on until the wanted kind
    // arrives.
    play(statusFrame + idle(7) + UbxFrame::navPosllh(somePosition()));
    std::vector<double> data;
    EXPECT_EQ(gps.decodeSingleMessage(Ublox::NAV_POSLLH, data), 1);
    EXPECT_EQ(data, valuesOf(somePosition()));

    // Without a NAV-POSLLH behind it the call fails, holding what NAV-STATUS put there.
    play(statusFrame);
    // The output vector is overwritten even though the call fails, so a caller must look at the
    // result before using the data.
    EXPECT_EQ(gps.decodeSingleMessage(Ublox::NAV_POSLLH, data), 0);
    EXPECT_EQ(data, (std::vector<double>{3.0, 15.0}));

    // Asked for NAV-STATUS, the same stream succeeds.
    play(UbxFrame::navPosllh(somePosition()) + statusFrame);
    // The position comes first and fills seven values; ending with two shows that each decoded
    // message replaces the vector's contents instead of adding to them.
    EXPECT_EQ(gps.decodeSingleMessage(Ublox::NAV_STATUS, data), 1);
    EXPECT_EQ(data, (std::vector<double>{3.0, 15.0}));
}

TEST_F(UbloxLink, FrameSplitAcrossCallsIsCompletedByTheNext) {
    Bytes frame = UbxFrame::navPosllh(somePosition());
    // The first call spends its 512 reads on 500 idle bytes and 12 bytes of the frame. The scanner
    // has to keep those 12 between calls, leaving 36 - 12 = 24 reads for the second call.
    play(idle(500) + frame);
    std::vector<double> data;
    EXPECT_EQ(gps.decodeSingleMessage(Ublox::NAV_POSLLH, data), 0);
    EXPECT_TRUE(data.empty());

    board.record().clear();
    EXPECT_EQ(gps.decodeSingleMessage(Ublox::NAV_POSLLH, data), 1);
    EXPECT_EQ(data, valuesOf(somePosition()));
    // Only the frame's last bytes were still to come.
    EXPECT_EQ(transfers().size(), frame.size() - 12);
}

TEST_F(UbloxLink, BadFramesAndForeignTrafficAreSkipped) {
    Bytes bad = UbxFrame::navPosllh(somePosition());
    bad[20] ^= 0x80;
    UbxFrame::Posllh good = somePosition();
    // A longitude unlike the damaged frame's, so the comparison at the end tells which of the two
    // was decoded.
    good.lon = -1234567890;
    const std::string nmea = "$GNTXT,01,01,02,u-blox AG - www.u-blox.com*4E\r\n";
    // The lone 0xB5 followed by 0x00 is a false start of a frame; the scanner must recover from it
    // in time for the real sync bytes that follow directly. The whole stream stays well below 512
    // bytes, so one call can reach its end.
    play(bad + Bytes(nmea.begin(), nmea.end()) + UbxFrame::ack(0x06, 0x08) + Bytes{0xB5, 0x00} +
         UbxFrame::navPosllh(good));
    std::vector<double> data;
    EXPECT_EQ(gps.decodeSingleMessage(Ublox::NAV_POSLLH, data), 1);
    EXPECT_EQ(data, valuesOf(good));
}

TEST_F(UbloxLink, AbsentReceiverReportsTheConfigurationFailure) {
    board.setFault(kDevice, sim::Fault::Absent);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(gps.testConnection(), 0);
    EXPECT_EQ(gps.changeRate(), -1);
    EXPECT_EQ(gps.enableNAV_POSLLH(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Could not configure ublox over SPI\nCould not configure ublox over SPI\n");
    // Every attempt to open the device is reported by the transfer itself.
    std::string line = "Error: Can not open SPI device\n";
    std::string expected;
    // testConnection tries two configurations and still makes all 512 reads although each open
    // fails; changeRate and enableNAV_POSLLH add one attempt each, 516 lines in total.
    for (int i = 0; i < 2 + 512 + 2; ++i) {
        expected += line;
    }
    EXPECT_EQ(out, expected);
}

TEST_F(UbloxLink, FollowsTheReceiverAtTenMessagesASecond) {
    board.world().update([](sim::WorldState& w) {
        w.gnss.longitudeDeg = 12.3456789;
        w.gnss.latitudeDeg = -33.8;
        w.gnss.heightEllipsoidM = 61.234;
        w.gnss.heightMslM = 45.678;
        w.gnss.horizontalAccuracyM = 2.5;
        w.gnss.verticalAccuracyM = 4.0;
        w.gnss.timeOfWeekMs = 1000;
        w.gnss.fixType = 3;
    });
    ASSERT_EQ(gps.testConnection(), 1);
    gps.changeRate();

    std::vector<double> data;
    int decoded = 0;
    // One second of receiver time, looked at every 10 ms as a busy satellite thread would.
    for (int tick = 1; tick <= 100; ++tick) {
        // The clock counts microseconds, so 100 steps of 10 ms make one second. With a solution
        // each 100 ms, about nine calls in ten find nothing new and return 0.
        board.advanceClock(10'000);
        if (gps.decodeSingleMessage(Ublox::NAV_POSLLH, data) == 1) {
            ++decoded;
            ASSERT_EQ(data.size(), 7u);
            // Degrees times 1e7 and metres times 1000: 12.3456789 becomes 123456789 and 61.234
            // becomes 61234. The time of week in data[0] is not compared.
            EXPECT_EQ(data[1], 123456789.0);
            EXPECT_EQ(data[2], -338000000.0);
            EXPECT_EQ(data[3], 61234.0);
            EXPECT_EQ(data[4], 45678.0);
            EXPECT_EQ(data[5], 2500.0);
            EXPECT_EQ(data[6], 4000.0);
        }
    }
    EXPECT_EQ(decoded, 10);

    // A moved World shows in the next solution.
    board.world().update([](sim::WorldState& w) { w.gnss.longitudeDeg = -0.5; });
    board.advanceClock(100'000);
    ASSERT_EQ(gps.decodeSingleMessage(Ublox::NAV_POSLLH, data), 1);
    EXPECT_EQ(data[1], -5000000.0);
}

TEST_F(UbloxLink, StatusOnlyReceiverNeverYieldsAPosition) {
    receiver->setStatusOnly(true);
    ASSERT_EQ(gps.testConnection(), 1);
    gps.changeRate();
    std::vector<double> data;
    for (int i = 0; i < 20; ++i) {
        board.advanceClock(100'000);
        EXPECT_EQ(gps.decodeSingleMessage(Ublox::NAV_POSLLH, data), 0);
    }
    // Two values are those of a decoded NAV-STATUS, which proves that the receiver was talking and
    // the failures were not caused by silence.
    EXPECT_EQ(data.size(), 2u);
}

TEST_F(UbloxLink, DisturbedReceiverStreamStillDeliversEveryGoodPosition) {
    receiver->setNmeaBetweenFrames(true);
    receiver->setOtherMessages(true);
    ASSERT_EQ(gps.testConnection(), 1);
    gps.changeRate();
    receiver->corruptNextFrames(4);  // the first two solutions' NAV-POSLLH and NAV-STATUS
    std::vector<double> data;
    int decoded = 0;
    for (int i = 0; i < 10; ++i) {
        board.advanceClock(100'000);
        // The result is 1 or 0, so adding it counts the solutions. Each call must find its
        // position among the text and other messages within its 512 reads.
        decoded += gps.decodeSingleMessage(Ublox::NAV_POSLLH, data);
    }
    // Each solution sends two of the enabled messages, so four corrupted frames cost two positions
    // out of ten.
    EXPECT_EQ(decoded, 8);
}

TEST(UbloxOwnership, GivenScannerAndParserStayTheCallers) {
    static_assert(!std::is_copy_constructible<Ublox>::value, "a link is not copied");
    static_assert(!std::is_copy_assignable<Ublox>::value, "a link is not copied");
    sim::VirtualBoard board;
    board.install();
    auto receiver = sim::attachReceiver(board);
    Bytes frame = UbxFrame::navPosllh(somePosition());
    // 506 idle bytes leave room for six of the frame's bytes within the first call's 512 reads,
    // which is the scanner position expected once the first link is gone.
    receiver->replay(idle(506) + frame);

    // Both are declared outside the inner block, so they outlive the first link. If the link
    // deleted what it was given, the second link would work on freed objects.
    UBXScanner scanner;
    UBXParser parser(&scanner);
    {
        Ublox link(kDevice, &scanner, &parser);
        std::vector<double> data;
        EXPECT_EQ(link.decodeSingleMessage(Ublox::NAV_POSLLH, data), 0);
    }
    // The link fed the caller's scanner, which outlives it with the partial frame.
    EXPECT_EQ(scanner.getPosition(), 6u);
    // A new link on the same scanner needs just the remaining 30 bytes; with a fresh scanner the
    // frame's beginning would be lost.
    Ublox again(kDevice, &scanner, &parser);
    std::vector<double> data;
    EXPECT_EQ(again.decodeSingleMessage(Ublox::NAV_POSLLH, data), 1);
    EXPECT_EQ(data, valuesOf(somePosition()));
}

TEST(UbloxReader, EndlessReaderConfiguresThenPausesAfterEveryByte) {
    sim::VirtualBoard board;
    board.install();
    board.useVirtualClock();
    auto receiver = sim::attachReceiver(board);
    Ublox gps(kDevice);
    pthread_t thread;
    auto body = [](void* link) -> void* {
        static_cast<Ublox*>(link)->decodeMessages();
        return nullptr;
    };
    ASSERT_EQ(platform::thread_create(&thread, nullptr, body, &gps), 0);
    // The reader loop does not end by itself, so the test waits until enough pauses are recorded.
    // Fifty read-and-pause pairs and the two configurations are well over the 40 entries required
    // below.
    while (board.record().count(sim::Access::Kind::Sleep) < 50) {
        sched_yield();
    }
    // Stopped before the record is copied and before gps leaves scope, as the thread uses both the
    // link and the board.
    board.stopThreads();

    std::vector<sim::Access> all = board.record().all();
    std::vector<const sim::Access*> bus;
    // The reference matters: bus keeps pointers into all, which must stay alive and unchanged
    // while they are used.
    for (const sim::Access& a : all) {
        if (a.kind == sim::Access::Kind::SpiTransfer || a.kind == sim::Access::Kind::Sleep) {
            bus.push_back(&a);
        }
    }
    ASSERT_GE(bus.size(), 40u);
    EXPECT_EQ(bus[0]->tx, kEnablePosllh);
    EXPECT_EQ(bus[1]->tx, kEnableStatus);
    // Entries 0 and 1 are the configurations; from 2 on, reads and pauses alternate. The bound i +
    // 1 leaves out a last read whose pause was not reached when the thread stopped.
    for (size_t i = 2; i + 1 < bus.size(); i += 2) {
        ASSERT_EQ(bus[i]->kind, sim::Access::Kind::SpiTransfer) << i;
        ASSERT_EQ(bus[i]->tx, Bytes{0x00});
        ASSERT_EQ(bus[i + 1]->kind, sim::Access::Kind::Sleep) << i;
        ASSERT_EQ(bus[i + 1]->value, 200u);
    }
    EXPECT_EQ(receiver->receivedFrames().size(), 2u);
}

// ---- recorded receiver output -------------------------------------------------------------

using ubxtest::readRecording;

// The NAV-POSLLH frames of a recording, found by a plain walk of the file.
std::vector<std::vector<double>> posllhInRecording(const Bytes& data) {
    // A second, independent decoder to compare the driver with: it sees the whole recording at
    // once and shares neither scanner nor parser with the link.
    std::vector<std::vector<double>> found;
    size_t i = 0;
    // Eight bytes are the smallest frame, six of header and two of checksum, so the fixed offsets
    // read below stay inside the data.
    while (i + 8 <= data.size()) {
        const size_t n =
            data[i] == 0xB5 && data[i + 1] == 0x62 ? UbxFrame::getU16(&data[i + 4]) : 0;
        // The length comes from the recording and may be garbage or cut off by the end of the
        // file; it is checked here before the checksum reads that far.
        if (data[i] == 0xB5 && data[i + 1] == 0x62 && i + 8 + n <= data.size()) {
            // The checksum covers class, id and the two length bytes as well as the payload, hence
            // n + 4 bytes from offset 2.
            Bytes ck = UbxFrame::checksum(&data[i + 2], n + 4);
            if (ck[0] == data[i + 6 + n] && ck[1] == data[i + 7 + n]) {
                if (data[i + 2] == 0x01 && data[i + 3] == 0x02 && n == 28) {
                    const uint8_t* p = &data[i + 6];
                    found.push_back(
                        {double(UbxFrame::getU32(p)), double(UbxFrame::getI32(p + 4)),
                         double(UbxFrame::getI32(p + 8)), double(UbxFrame::getI32(p + 12)),
                         double(UbxFrame::getI32(p + 16)), double(UbxFrame::getU32(p + 20)),
                         double(UbxFrame::getU32(p + 24))});
                }
                // Jumps over the whole sound frame, 36 bytes for a position, so sync bytes that
                // happen to occur in a payload are not taken for a new frame. After a failed check
                // the walk moves by one byte instead, to find a frame starting inside the damaged
                // one.
                i += 8 + n;
                continue;
            }
        }
        ++i;
    }
    return found;
}

TEST_F(UbloxLink, ReplayedRecordingYieldsEveryPositionInOrder) {
    for (const char* file : {"u-blox-m8t-time.log", "pygpsdata-MIXED.log"}) {
        Bytes data = readRecording(file);
        if (data.empty()) {
            // Skipping leaves the whole test, so if the first recording is absent the second is
            // not tried either.
            GTEST_SKIP() << "recording " << file << " is not here";
        }
        std::vector<std::vector<double>> expected = posllhInRecording(data);
        // Without this, a recording with no position in it would pass by comparing two empty
        // lists.
        ASSERT_FALSE(expected.empty());

        play(data);
        std::vector<std::vector<double>> got;
        std::vector<double> values;
        // A call can return 0 in the middle of the recording after 512 bytes without a position,
        // so the end is taken from the receiver and not from the result.
        while (!receiver->replayFinished()) {
            if (gps.decodeSingleMessage(Ublox::NAV_POSLLH, values) == 1) {
                got.push_back(values);
            }
        }
        EXPECT_EQ(got, expected) << file;
    }
}

}  // namespace
