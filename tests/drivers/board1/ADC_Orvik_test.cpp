/*
 * Runs the converter driver against an emulated chip whose four inputs hold known voltages. The
 * tests compare the millivolts returned with the Config words on the bus and the conversions the
 * chip says it ran, so a right value from a wrong sequence still fails.
 */
#include "drivers/board1/ADC_Orvik.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/board/VirtualBoard.h"
#include "tests/drivers/board1/BoardIo1Fixture.h"
#include "tests/drivers/board1/BusWrites.h"

namespace {

// Channel n shows up in this field as 0x4000 + n * 0x1000, so channel 2 is 0x6000.
constexpr uint16_t kMuxField = 0x7000;
constexpr uint16_t kModeField = 0x0100;
constexpr uint16_t kRateField = 0x00E0;

class ADCOrvikTest : public BoardIo1OnBoard {
  protected:
    void SetUp() override {
        // The base class installs the board and attaches the chips, so it has to run before the
        // inputs are set.
        BoardIo1OnBoard::SetUp();
        board.world().update([](sim::WorldState& w) {
            // The fractions lie just under the next millivolt: 1.2349 V must read 1234, which
            // rounding would turn into 1235.
            w.analogInputsV = {0.5, 1.2349, 1.2349, 1.8999};
        });
    }

    // The Config words written, in order.
    std::vector<uint16_t> configWrites() {
        std::vector<uint16_t> words;
        // A minimum of 3 bytes keeps register plus 16-bit value and drops the bare register
        // selections. The value travels high byte first.
        for (const auto& frame : i2cWrites(board, sim::kConverterAddress, 3)) {
            if (frame[0] == 0x01) {
                words.push_back(static_cast<uint16_t>((frame[1] << 8) | frame[2]));
            }
        }
        return words;
    }

    std::unique_ptr<ADC> adc = std::make_unique<ADC_Orvik>();
};

TEST_F(ADCOrvikTest, InitializeLeavesSingleShotAt860SamplesInTheChip) {
    EXPECT_EQ(adc->get_channel_count(), 4);
    adc->initialize();
    EXPECT_EQ(io.converter->config() & kModeField, 0x0100);
    EXPECT_EQ(io.converter->config() & kRateField, 0x00E0);
    // Changing settings starts no conversion.
    EXPECT_TRUE(io.converter->conversionMultiplexers().empty());
    EXPECT_TRUE(io.converter->violations().empty());
}

TEST_F(ADCOrvikTest, ReadSelectsTheChannelThenMeasuresInMillivolts) {
    adc->initialize();
    // Drops the Config writes of initialize, so that words[0] below is the first one read sends.
    board.record().clear();
    EXPECT_EQ(adc->read(2), 1234);  // 1234.875 mV at ±2.048 V
    std::vector<uint16_t> words = configWrites();
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[0] & 0x8000, 0);  // the selection alone
    EXPECT_EQ(words[0] & kMuxField, 0x6000);
    EXPECT_EQ(words.back() & (0x8000 | kMuxField), 0x8000 | 0x6000);  // then the conversion
    EXPECT_EQ(io.converter->conversionMultiplexers(), std::vector<uint16_t>{0x6000});
    // The wait covers the conversion at 860 samples per second.
    uint64_t slept = 0;
    for (uint64_t us : board.record().sleeps()) {
        slept += us;
    }
    // 7 is the rate field's code: 0x00E0 shifted down by 5 bits.
    EXPECT_GE(slept, sim::Ads1115Chip::conversionMicros(7));

    // Each channel gets its own measurement, in any order.
    EXPECT_EQ(adc->read(1), 1234);
    EXPECT_EQ(adc->read(3), 1899);  // 1899.875 mV
    EXPECT_EQ(adc->read(0), 500);
    // The chip's list runs on from the first read, hence the leading 0x6000.
    EXPECT_EQ(io.converter->conversionMultiplexers(),
              (std::vector<uint16_t>{0x6000, 0x5000, 0x7000, 0x4000}));
    EXPECT_TRUE(io.converter->violations().empty());
}

TEST_F(ADCOrvikTest, ChannelsOutOfRangeAreRefused) {
    for (int channel : {4, -1, 100}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(adc->read(channel), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Channel number too large\n");
    }
    // The driver was not initialized here, so a single transfer would mean a refused channel had
    // reached the bus.
    EXPECT_TRUE(board.record().i2cTransfers(sim::kConverterAddress).empty());
}

}  // namespace
