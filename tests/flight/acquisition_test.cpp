/*
 * Runs the barometer cycle and the satellite receiver's steps against a virtual board instead of
 * hardware. The tests set the simulated world, move the clock by hand, call one step at a time and
 * then look at the recorded bus traffic, the sleeps and the shared flight values. prepareReceiver
 * comes before the satellite steps in each test that decodes messages. The shared values outlive a
 * test, so the fixture sets them back to zero.
 */
#include "flight/loops/Acquisition.h"

#include <gtest/gtest.h>

#include "flight/FlightDevices.h"
#include "flight/state/FlightState.h"
#include "tests/flight/FullBoard.h"

namespace {

using sim::Access;

// The bus address the chip is built with and its traffic is picked out by.
constexpr uint8_t kBarometer = 0x77;

// What the barometer thread puts on the bus and how it waits, in order.
std::vector<std::string> barometerTraffic(sim::VirtualBoard& board) {
    // Sleeps carry no address, so all of them are kept, while bus accesses to other devices are
    // left out. Only the first byte of a write and the length of a read are shown, since the order
    // of the steps is what counts.
    std::vector<std::string> steps;
    for (const Access& a : board.record().all()) {
        if (a.kind == Access::Kind::Sleep) {
            steps.push_back("sleep " + std::to_string(a.value));
        } else if (a.kind == Access::Kind::I2cWrite && a.address == kBarometer) {
            char text[16];
            std::snprintf(text, sizeof text, "write %02x", a.tx.empty() ? 0 : a.tx[0]);
            steps.push_back(text);
        } else if (a.kind == Access::Kind::I2cRead && a.address == kBarometer) {
            steps.push_back("read " + std::to_string(a.rx.size()));
        }
    }
    return steps;
}

TEST(Acquisition, BarometerCycleAlternatesConversions) {
    flighttest::FullBoard full(2);
    full.board.useVirtualClock();
    full.board.world().update([](sim::WorldState& w) {
        w.pressureMbar = 950.0;
        w.temperatureC = -5.0;
    });
    MS5611 chip(kBarometer);
    chip.initialize();
    // Drops the traffic of initialize(), so that only the two cycles are compared.
    full.board.record().clear();
    barometerCycle(chip);
    barometerCycle(chip);
    // 42 and 52 start the chip's two conversions, and 00 asks for the result, which is read as 3
    // bytes. The sleep has to lie between start and request, because the result is ready only when
    // the conversion has ended.
    const std::vector<std::string> cycle = {"write 42", "sleep 2500", "write 00", "read 3",
                                            "write 52", "sleep 2500", "write 00", "read 3"};
    std::vector<std::string> twice = cycle;
    twice.insert(twice.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(barometerTraffic(full.board), twice);
    // The readings are compensated from both conversions, so these values also show that the two
    // results were not mixed up.
    EXPECT_NEAR(chip.getPressure(), 950.0, 0.1);
    EXPECT_NEAR(chip.getTemperature(), -5.0, 0.05);
}

class Satellite : public testing::Test {
  protected:
    void SetUp() override { full.board.useVirtualClock(); }
    void TearDown() override { latitude = longitude = l_acc = h_ell = h_msl = h_acc = 0.0f; }
    flighttest::FullBoard full{2};
    SatelliteRecord record{};
    const FlightEstimator::ReceiverNeeds positionsAlone{};
    // The first member set to true asks for the receiver's status as well; left at its default,
    // positions are stored without regard to it.
    const FlightEstimator::ReceiverNeeds withStatus{true};
};

TEST_F(Satellite, ReceiverTestDecidesTheThreadsFate) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(prepareReceiver(gps));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ublox test OK\n");
    // Raised to ten solutions a second.
    EXPECT_EQ(full.receiver->periodMs(), 100);

    full.board.setFault("/dev/spidev0.0", sim::Fault::Silent);
    testing::internal::CaptureStdout();
    // Called directly and not on a thread: with a silent receiver it has to return by itself after
    // its two messages.
    EXPECT_EQ(acquireGpsData(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ublox test not passed\nAbort program!\n");
}

TEST_F(Satellite, StatusMessagesAloneGiveZeros) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(prepareReceiver(gps));
    testing::internal::GetCapturedStdout();
    // The world has a valid fix at 47 degrees, but the receiver sends no position messages, so
    // that latitude must not appear.
    full.receiver->setStatusOnly(true);
    full.board.world().update([](sim::WorldState& w) {
        w.gnss.latitudeDeg = 47.0;
        w.gnss.fixType = 3;
    });
    std::vector<double> data;
    for (int i = 0; i < 20; ++i) {
        // Planted before every step, so that a zero afterwards proves the step wrote it and did
        // not just leave it alone.
        latitude = 1.0f;
        h_acc = 1.0f;
        full.board.record().clear();
        satelliteStep(gps, data, record, positionsAlone);
        EXPECT_EQ(float(latitude), 0.0f);
        EXPECT_EQ(float(h_acc), 0.0f);
        // The record is cleared on every pass, so this is the cost of a single step: 512 transfers
        // and one sleep, even when no position comes in.
        EXPECT_EQ(full.board.record().spiTransfers("/dev/spidev0.0").size(), 512u);
        EXPECT_EQ(full.board.record().sleeps(), std::vector<uint64_t>{200});
        full.board.advanceClock(50000);
    }
    // Shows that the receiver was working all along, so the zeros did not come from an idle
    // simulation.
    EXPECT_GT(full.receiver->solutions(), 0u);
}

TEST_F(Satellite, PositionsFromTheReceiver) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(prepareReceiver(gps));
    testing::internal::GetCapturedStdout();
    full.board.world().update([](sim::WorldState& w) {
        w.gnss.latitudeDeg = 47.25;
        w.gnss.longitudeDeg = -8.5;
        w.gnss.heightEllipsoidM = 450.5;
        w.gnss.heightMslM = 402.25;
        w.gnss.horizontalAccuracyM = 2.5;
        w.gnss.verticalAccuracyM = 4.0;
        w.gnss.fixType = 3;
    });
    std::vector<double> data;
    bool decoded = false;
    for (int i = 0; i < 50 && !decoded; ++i) {
        full.board.advanceClock(20000);
        satelliteStep(gps, data, record, positionsAlone);
        // A step without a position writes zero, so a latitude other than zero marks the first
        // decoded one. The loop stops there, which is why the count below is 1.
        decoded = float(latitude) != 0.0f;
    }
    ASSERT_TRUE(decoded);
    // Published as the receiver said it, in its whole numbers.
    const SatelliteRecord seen = published.satellite.read();
    EXPECT_EQ(seen.decoded, 1);
    EXPECT_EQ(seen.stored, 1);
    EXPECT_EQ(seen.count, 1u);
    // Degrees are carried times 1e7 and lengths in millimetres: 47.25 becomes 472500000, and
    // 402.25 m becomes 402250.
    EXPECT_EQ(seen.latitudeE7, 472500000);
    EXPECT_EQ(seen.longitudeE7, -85000000);
    EXPECT_EQ(seen.heightMslMm, 402250);
    EXPECT_EQ(seen.verticalAccuracyMm, 4000u);
    // Exact comparison works because the chosen numbers, such as 47.25 and 450.5, are sums of
    // powers of two that a float holds without rounding.
    EXPECT_EQ(float(latitude), 47.25f);
    EXPECT_EQ(float(longitude), -8.5f);
    EXPECT_EQ(float(h_ell), 450.5f);
    EXPECT_EQ(float(h_msl), 402.25f);
    // l_acc carries the horizontal accuracy and h_acc the vertical one.
    EXPECT_EQ(float(l_acc), 2.5f);
    EXPECT_EQ(float(h_acc), 4.0f);
}

// The aided estimator's step stores a position only while the receiver's latest status
// reports a usable 3D fix (3D, or GPS with dead reckoning, and gpsFixOk), and zeros otherwise.
TEST_F(Satellite, PositionsOnlyWithAThreeDimensionalFix) {
    // Bit 0 of the flags is gpsFixOk. It is set in 0x0D and 0x01, so the case with fix 2 is turned
    // down for its type alone, and the one with fix 3 and flags 0 for the missing bit alone.
    struct Case {
        uint8_t fixType;
        uint8_t flags;
        bool stored;
    } cases[] = {
        {3, 0x0D, true}, {4, 0x01, true}, {3, 0x00, false}, {2, 0x0D, false}, {0, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fix " << int(c.fixType) << " flags " << int(c.flags));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(prepareReceiver(gps));
        testing::internal::GetCapturedStdout();
        full.board.world().update([&](sim::WorldState& w) {
            w.gnss.latitudeDeg = 47.25;
            w.gnss.longitudeDeg = -8.5;
            w.gnss.fixType = c.fixType;
            w.gnss.statusFlags = c.flags;
        });
        std::vector<double> data;
        // A new record for each case, so that no status seen in the previous case can let a
        // position through.
        SatelliteRecord status{};
        int stored = 0;
        // The receiver keeps counting across the cases, so only the difference belongs to this
        // one.
        const uint64_t solutionsBefore = full.receiver->solutions();
        for (int i = 0; i < 40; ++i) {
            full.board.advanceClock(20000);
            satelliteStep(gps, data, status, withStatus);
            if (float(latitude) != 0.0f) {
                ++stored;
                EXPECT_EQ(float(latitude), 47.25f);
                EXPECT_EQ(float(longitude), -8.5f);
            }
        }
        const int solutions = static_cast<int>(full.receiver->solutions() - solutionsBefore);
        EXPECT_GT(solutions, 5);
        // For a fix that is not usable not even one position may be stored, including the first,
        // which arrives before any status.
        EXPECT_EQ(stored > 0, c.stored);
        // Only the first position, before any status was seen, and perhaps the last, still
        // queued, go unstored.
        if (c.stored) {
            EXPECT_GE(stored, solutions - 2);
        }
        latitude = longitude = 0.0f;
    }
}

}  // namespace
