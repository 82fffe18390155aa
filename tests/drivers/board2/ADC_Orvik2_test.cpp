/*
 * Checks the ADC driver that reads six channel files, using an emulated board in place of the
 * kernel's files. The board's world supplies the values; the driver opens the files in initialize
 * and reads them afresh on every call to read.
 */
#include "drivers/board2/ADC_Orvik2.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/board/VirtualBoard.h"
#include "sim/wiring/BoardIoWiring.h"

namespace {

class ADCOrvik2Test : public ::testing::Test {
  protected:
    void SetUp() override { board.install(); }

    sim::VirtualBoard board;
    // Constructed with the fixture, before SetUp installs the board, so the files must not be
    // opened until initialize.
    std::unique_ptr<ADC> adc = std::make_unique<ADC_Orvik2>();
};

TEST_F(ADCOrvik2Test, ReadsTheSixChannelFiles) {
    sim::attachBoardIo2(board);
    board.world().update([](sim::WorldState& w) { w.adcValues = {4980, 3300, 0, -5, 12, 65535}; });
    EXPECT_EQ(adc->get_channel_count(), 6);
    adc->initialize();
    EXPECT_EQ(adc->read(0), 4980);
    EXPECT_EQ(adc->read(1), 3300);
    EXPECT_EQ(adc->read(2), 0);
    EXPECT_EQ(adc->read(3), -5);
    EXPECT_EQ(adc->read(4), 12);
    EXPECT_EQ(adc->read(5), 65535);
    board.world().update([](sim::WorldState& w) { w.adcValues[0] = 5010; });
    EXPECT_EQ(adc->read(0), 5010);
    // Seven reads have been made by now, yet the opens remain six: the descriptors are kept.
    EXPECT_EQ(board.record().count(sim::Access::Kind::Open), 6u);
    for (int channel : {6, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(adc->read(channel), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Channel number too large\n");
    }
}

TEST_F(ADCOrvik2Test, WithoutTheDirectoryEachOpenAndReadReportsItsError) {
    testing::internal::CaptureStderr();
    adc->initialize();
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        expected += "open: No such file or directory\n";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    testing::internal::CaptureStderr();
    // A failed read gives 0, which is also a valid reading, so only the message on stderr tells
    // them apart.
    EXPECT_EQ(adc->read(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pread: Bad file descriptor\n");
}

}  // namespace
