#include "flight/loops/BatteryMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/world/BatteryPack.h"
#include "tests/flight/FullBoard.h"

namespace {

constexpr double kLowVolts = 10.5;

// A stretch of the flight with the pack at one voltage.
struct Stretch {
    double seconds;
    double volts;
};

// A console line and when it came, in seconds from the monitor's first reading.
struct Said {
    double atS;
    std::string line;
};

// The monitor on the virtual board of one generation, reading the board's battery sense on
// the virtual clock: every pause it asks for moves the clock on without waiting.
class BatteryWatch : public testing::TestWithParam<int> {
  protected:
    void SetUp() override { full.board.useVirtualClock(); }

    BatteryMonitor::Config config(double voltsPerUnit = sim::BatteryPack::kVoltsPerUnit) const {
        return {sim::BatteryPack::kSenseChannel, voltsPerUnit, kLowVolts};
    }

    // Flies the stretches in turn with the monitor, returning what it said on the console.
    std::vector<Said> fly(BatteryMonitor& monitor, const std::vector<Stretch>& stretches) {
        std::vector<Said> said;
        for (const Stretch& stretch : stretches) {
            full.board.world().update([&](sim::WorldState& w) { w.batteryVolts = stretch.volts; });
            const uint64_t end =
                full.board.nowMicros() + static_cast<uint64_t>(stretch.seconds * 1e6);
            while (full.board.nowMicros() < end) {
                const double at = static_cast<double>(full.board.nowMicros() - began) / 1e6;
                testing::internal::CaptureStdout();
                const unsigned pause = monitor.pass();
                const std::string out = testing::internal::GetCapturedStdout();
                if (!out.empty()) {
                    said.push_back({at, out});
                }
                full.board.advanceClock(pause);
            }
        }
        return said;
    }

    BatteryMonitor started(BatteryMonitor::Config given) {
        return BatteryMonitor(get_adc(), given, published);
    }

    flighttest::FullBoard full{GetParam()};
    PublishedRecord<BatteryRecord> published;
    uint64_t began = 0;
};

// The pack's voltage against the threshold of 10.5 V and the margin of 0.3 V: a line only
// after 5 s on the far side, once per crossing.
TEST_P(BatteryWatch, SaysLowAndRecoveredAfterFiveSecondsOncePerCrossing) {
    struct Case {
        const char* what;
        std::vector<Stretch> stretches;
        std::vector<Said> expected;
    } cases[] = {
        {"low from the start", {{12, 10.4}}, {{5.0, "Battery low: 10.4 V\n"}}},
        {"a dip shorter than 5 s, then a long one",
         {{4.6, 10.2}, {2, 11.5}, {7, 10.3}},
         {{6.6 + 5.0, "Battery low: 10.3 V\n"}}},
        {"low for a minute: one line", {{60, 9.8}}, {{5.0, "Battery low: 9.8 V\n"}}},
        {"back above the threshold but within the margin: still low",
         {{6, 10.4}, {20, 10.75}, {6, 11.2}},
         {{5.0, "Battery low: 10.4 V\n"}, {26.0 + 5.0, "Battery recovered: 11.2 V\n"}}},
        {"a second crossing speaks again",
         {{6, 10.0}, {6, 11.9}, {6, 10.1}},
         {{5.0, "Battery low: 10.0 V\n"},
          {6.0 + 5.0, "Battery recovered: 11.9 V\n"},
          {12.0 + 5.0, "Battery low: 10.1 V\n"}}},
        {"just above the threshold is not below it", {{20, 10.52}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatteryMonitor monitor = started(config());
        monitor.start();
        began = full.board.nowMicros();
        const std::vector<Said> said = fly(monitor, c.stretches);
        ASSERT_EQ(said.size(), c.expected.size());
        for (size_t i = 0; i < said.size(); ++i) {
            EXPECT_EQ(said[i].line, c.expected[i].line);
            // Readings come every half second (plus the converter's few milliseconds).
            EXPECT_NEAR(said[i].atS, c.expected[i].atS, 0.55) << said[i].line;
        }
        const BatteryRecord last = published.read();
        EXPECT_EQ(last.state, BatteryRecord::State::Known);
        EXPECT_NEAR(last.volts, c.stretches.back().volts, 0.02);
    }
}

// A channel that gives nothing usable: said once after three readings, the voltage unknown,
// tried again every 10 s, and a channel that comes back is believed again.
TEST_P(BatteryWatch, UnusableReadingsMakeTheVoltageUnknownAndSayItOnce) {
    // A reading beyond 60 V after scaling is wiring, not a pack: a scale ten times too large
    // makes 12 V read as 132 V, and 5 V as 50 V.
    BatteryMonitor monitor = started(config(sim::BatteryPack::kVoltsPerUnit * 10));
    monitor.start();
    EXPECT_EQ(published.read().state, BatteryRecord::State::Unknown);
    began = full.board.nowMicros();
    std::vector<Said> said = fly(monitor, {{30, 12.0}});
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].line, "Battery monitor: channel 2 unreadable\n");
    // The third reading in a row.
    EXPECT_NEAR(said[0].atS, 1.0, 0.05);
    EXPECT_EQ(published.read().state, BatteryRecord::State::Unknown);
    EXPECT_EQ(monitor.pass(), BatteryMonitor::kRetryEveryUs);

    // Usable again at the next try, at most 10 s later, and read twice a second from then on.
    said = fly(monitor, {{10.5, 5.0}});
    EXPECT_TRUE(said.empty());
    EXPECT_EQ(published.read().state, BatteryRecord::State::Known);
    EXPECT_NEAR(published.read().volts, 50.0, 0.2);
    EXPECT_EQ(monitor.pass(), BatteryMonitor::kReadEveryUs);
}

INSTANTIATE_TEST_SUITE_P(BothBoards, BatteryWatch, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Board" + std::to_string(info.param);
                         });

// The second generation's channel file missing at the start: its 0 is no reading of 0 V.
TEST(BatteryMonitor, AMissingChannelFileIsUnreadableNotZeroVolts) {
    flighttest::FullBoard full(2);
    full.board.useVirtualClock();
    full.board.world().update([](sim::WorldState& w) { w.batteryVolts = 12.0; });
    full.board.setFault("/sys/kernel/rcio/adc/ch2", sim::Fault::Absent);
    PublishedRecord<BatteryRecord> published;
    BatteryMonitor monitor(get_adc(), {2, sim::BatteryPack::kVoltsPerUnit, kLowVolts}, published);
    testing::internal::CaptureStderr();
    monitor.start();
    // The driver's own word on the file, as it always says it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "open: No such file or directory\n");
    testing::internal::CaptureStdout();
    std::vector<unsigned> pauses;
    for (int reading = 0; reading < 6; ++reading) {
        pauses.push_back(monitor.pass());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Battery monitor: channel 2 unreadable\n");
    const unsigned every = BatteryMonitor::kReadEveryUs;
    const unsigned retry = BatteryMonitor::kRetryEveryUs;
    EXPECT_EQ(pauses, (std::vector<unsigned>{every, every, retry, retry, retry, retry}));
    EXPECT_EQ(published.read().state, BatteryRecord::State::Unknown);
}

}  // namespace
