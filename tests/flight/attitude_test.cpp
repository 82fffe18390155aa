#include "flight/loops/AttitudeLoop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "flight/FlightDevices.h"
#include "flight/logging/LogLineFormatter.h"
#include "flight/loops/Acquisition.h"
#include "flight/state/FlightState.h"
#include "sim/chips/UbxFrame.h"
#include "tests/flight/FlightFakes.h"
#include "tests/flight/FullBoard.h"

namespace {

using flighttest::FakeSensor;
using flighttest::splitLines;
using flighttest::splitTabs;
using flighttest::TempProject;

class AttitudePass : public testing::Test {
  protected:
    void SetUp() override {
        full.board.useVirtualClock();
        FakeSensor::Reading level;
        level.az = 9.80665f;
        level.gx = 0.3f;  // turning: a first update over the whole time stamp would show it
        auto one = std::make_unique<FakeSensor>(level);
        auto two = std::make_unique<FakeSensor>(level);
        ahrs = std::make_unique<AHRS>(std::move(one), std::move(two));
        buffer = project.file("output/AHRS_output_1.txt");
        tsum = 0.0f;
        clearFix();
    }
    void TearDown() override { clearFix(); }

    static void clearFix() { latitude = longitude = l_acc = h_ell = h_msl = h_acc = 0.0f; }
    std::vector<std::string> lines() const { return splitLines(TempProject::readFile(buffer)); }
    // Sleeps of the next pass (none, or the one pacing sleep).
    std::vector<uint64_t> passSleeps() {
        full.board.record().clear();
        imuLoop(ahrs.get(), timing);
        return full.board.record().sleeps();
    }

    flighttest::FullBoard full{2};
    TempProject project;
    std::unique_ptr<AHRS> ahrs;
    ImuTiming timing;
};

TEST_F(AttitudePass, FirstLineStartsTheTimeSum) {
    imuLoop(ahrs.get(), timing);
    // The estimator's first step covers no time at all.
    EXPECT_EQ(ahrs->getX(), 0.0f);
    EXPECT_EQ(ahrs->getY(), 0.0f);
    EXPECT_EQ(passSleeps(), std::vector<uint64_t>{7692});
    imuLoop(ahrs.get(), timing);
    auto log = lines();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(splitTabs(log[0])[0], "0.000000");
    EXPECT_EQ(splitTabs(log[1])[0], "0.007692");
    EXPECT_EQ(splitTabs(log[2])[0], "0.015384");
    EXPECT_NE(ahrs->getY(), 0.0f);
}

TEST_F(AttitudePass, PacesToAHundredAndThirtyPerSecond) {
    imuLoop(ahrs.get(), timing);
    struct Case {
        uint64_t elapsedUs;
        std::vector<uint64_t> sleeps;
    } cases[] = {
        {5000, {2692}}, {0, {7692}}, {7692, {0}}, {7693, {}}, {9000, {}}, {200000, {}},
    };
    for (const Case& c : cases) {
        full.board.advanceClock(c.elapsedUs);
        EXPECT_EQ(passSleeps(), c.sleeps) << c.elapsedUs;
    }
}

TEST_F(AttitudePass, TimeStampWrapsHarmlessly) {
    // Microseconds such that the 32-bit stamp stands 3000 µs before its wrap.
    const uint64_t wrap = uint64_t(1) << 32;
    full.board.setClockMicros(400000 * wrap - 3000);
    imuLoop(ahrs.get(), timing);
    EXPECT_EQ(timing.currenttime, 0xFFFFFFFFu - 2999u);
    full.board.advanceClock(5000);
    EXPECT_EQ(passSleeps(), std::vector<uint64_t>{2692});
    EXPECT_EQ(timing.currenttime, 4692u);
    EXPECT_EQ(splitTabs(lines().back())[0], "0.007692");
}

TEST_F(AttitudePass, LineHoldsThirtyThreeValues) {
    full.board.world().update([](sim::WorldState& w) {
        w.pressureMbar = 1000.5;
        w.temperatureC = 21.25;
    });
    barometer.initialize();
    for (int i = 0; i < 3; ++i) {
        imuLoop(ahrs.get(), timing);
    }
    for (const std::string& line : lines()) {
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 32);
        EXPECT_TRUE(
            std::regex_match(line, std::regex("-?[0-9]+\\.[0-9]{6}(\t-?[0-9]+\\.[0-9]{6}){32}")))
            << line;
    }
    auto fields = splitTabs(lines().back());
    EXPECT_EQ(fields[9], "9.806650");    // accz
    EXPECT_EQ(fields[10], "-0.000000");  // gyrx: minus sensor y
    EXPECT_EQ(fields[11], "0.300000");   // gyry: sensor x
    EXPECT_NEAR(std::stod(fields[25]), 1000.5, 0.05);
    EXPECT_NEAR(std::stod(fields[26]), 21.25, 0.05);
}

// A fix from the receiver reaches one line, converted to degrees and metres, and the line
// after shows zeros again.
TEST_F(AttitudePass, SatelliteFixIsWrittenInOneLine) {
    sim::UbxFrame::Posllh fix;
    fix.lon = 123456789;
    fix.lat = -334567890;
    fix.height = 47000;
    fix.hMSL = 45678;
    fix.hAcc = 2500;
    fix.vAcc = 4000;
    full.receiver->queueBytes(sim::UbxFrame::navPosllh(fix));
    std::vector<double> data;
    SatelliteRecord record{};
    satelliteStep(gps, data, record, FlightEstimator::ReceiverNeeds{});
    EXPECT_EQ(float(longitude), 12.3456789f);
    EXPECT_EQ(float(l_acc), 2.5f);
    EXPECT_EQ(float(h_acc), 4.0f);

    const uint32_t before = published.attitude.publications();
    imuLoop(ahrs.get(), timing);
    // Published once, as the line has it: the fix included, though the pass then cleared it.
    const AttitudeRecord pass = published.attitude.read();
    EXPECT_EQ(published.attitude.publications(), before + 1);
    EXPECT_EQ(pass.line.longitude, 12.3456789f);
    EXPECT_EQ(pass.line.h_acc, 4.0f);
    EXPECT_EQ(float(longitude), 0.0f);
    imuLoop(ahrs.get(), timing);
    auto log = lines();
    ASSERT_EQ(log.size(), 2u);
    char text[LogLineFormatter::kAttitudeLineCapacity];
    EXPECT_EQ(std::string(text, LogLineFormatter::attitudeLine(pass.line.columns(), text)),
              log[0] + "\n");
    auto first = splitTabs(log[0]);
    std::vector<std::string> satellite(first.begin() + 27, first.end());
    EXPECT_EQ(satellite, (std::vector<std::string>{"-33.456787", "12.345679", "2.500000",
                                                   "47.000000", "45.678001", "4.000000"}));
    auto second = splitTabs(log[1]);
    EXPECT_EQ(std::vector<std::string>(second.begin() + 27, second.end()),
              std::vector<std::string>(6, "0.000000"));
}

TEST_F(AttitudePass, LostLineIsSilent) {
    buffer = project.file("missing-folder/AHRS_output_1.txt");
    testing::internal::CaptureStderr();
    imuLoop(ahrs.get(), timing);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    buffer = project.file("output/AHRS_output_1.txt");
    imuLoop(ahrs.get(), timing);
    EXPECT_EQ(lines().size(), 1u);
}

}  // namespace

// The time column is the sum of the pass intervals at any length of run. A single-precision
// running sum of 7.7 ms passes is 31 ms long after five minutes, and past 2048 s, where a
// float's step is 244 µs, it adds 7.8125 ms for every pass (56 ms too much in 500 passes).
TEST_F(AttitudePass, TimeColumnStaysTheSumOfTheIntervals) {
    struct Case {
        double startS;  // the sum before the first pass
        int passes;
        uint64_t intervalUs;
    } cases[] = {
        {0.0, 39000, 7700},  // five minutes from the start
        {3000.0, 500, 7700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.startS << " s, " << c.passes << " passes of " << c.intervalUs << " µs");
        TempProject run;
        buffer = run.file("output/AHRS_output_1.txt");
        ImuTiming fresh;
        imuLoop(ahrs.get(), fresh);  // the first pass adds nothing
        tsum = c.startS;
        for (int i = 1; i < c.passes; ++i) {
            full.board.advanceClock(c.intervalUs);
            imuLoop(ahrs.get(), fresh);
        }
        auto log = lines();
        ASSERT_EQ(log.size(), static_cast<size_t>(c.passes));
        const double second = std::stod(splitTabs(log[1])[0]);
        const double last = std::stod(splitTabs(log.back())[0]);
        const double flown = static_cast<double>(c.intervalUs) * (c.passes - 1) / 1e6;
        EXPECT_NEAR(last, c.startS + flown, 0.001);
        EXPECT_NEAR(last - second, flown - static_cast<double>(c.intervalUs) / 1e6, 0.001);
    }
}
