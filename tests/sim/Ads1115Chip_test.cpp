/*
 * Drives an emulated ADS1115 converter through its register protocol and compares the codes it
 * reports with known input voltages. The fixture fixes four analogue inputs and a virtual clock,
 * and its two helpers turn register accesses into byte frames. A test writes a configuration to
 * start a conversion, advances the clock by the conversion time, then reads the result; without
 * that advance the chip still reports the previous one.
 */
#include "sim/chips/Ads1115Chip.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::Ads1115Chip;

class Ads1115ChipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock.useVirtual(1000);
        world.update([](sim::WorldState& w) { w.analogInputsV = {1.0, 0.25, -0.5, 3.0}; });
    }
    void writeConfig(uint16_t value) {
        uint8_t frame[] = {Ads1115Chip::POINTER_CONFIG, static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value & 0xFF)};
        chip.write(frame, sizeof frame);
    }
    // Takes two transfers: a lone pointer byte selects the register, then two bytes come back,
    // high byte first.
    uint16_t readRegister(uint8_t pointer) {
        chip.write(&pointer, 1);
        uint8_t data[2] = {};
        chip.read(data, 2);
        return static_cast<uint16_t>((data[0] << 8) | data[1]);
    }

    // The chip's context is built from the clock and the world, so both must be declared before
    // it.
    sim::World world;
    sim::VirtualClock clock;
    Ads1115Chip chip{sim::ChipContext(clock, world)};
};

TEST_F(Ads1115ChipTest, SingleShotConversionTakesTheDataRatesTime) {
    EXPECT_EQ(readRegister(Ads1115Chip::POINTER_CONFIG), Ads1115Chip::kPowerOnConfig);
    // AIN0 against ground, ±4.096 V, single-shot, 860 samples per second.
    writeConfig(0x8000 | 0x4000 | 0x0200 | 0x0100 | 0x00E0);
    EXPECT_EQ(readRegister(Ads1115Chip::POINTER_CONFIG) & 0x8000, 0);  // busy
    clock.advance(Ads1115Chip::conversionMicros(7) - 1);
    EXPECT_EQ(readRegister(Ads1115Chip::POINTER_CONVERSION), 0);  // the previous result
    clock.advance(1);
    EXPECT_EQ(readRegister(Ads1115Chip::POINTER_CONFIG) & 0x8000, 0x8000);
    EXPECT_EQ(readRegister(Ads1115Chip::POINTER_CONVERSION), 8000);  // 1 V of 4.096 V
    EXPECT_TRUE(chip.violations().empty());
}

TEST_F(Ads1115ChipTest, MultiplexerAndGainSelectWhatIsMeasured) {
    struct Case {
        uint16_t mux;
        uint16_t pga;
        double volts;
    };
    for (const Case& c : {Case{0, 2, 0.75}, Case{1, 2, -2.0}, Case{3, 1, -3.5}, Case{5, 5, 0.25},
                          Case{6, 0, -0.5}, Case{7, 0, 3.0}, Case{7, 2, 3.0}}) {
        SCOPED_TRACE(c.mux * 10 + c.pga);
        // Mux 1 with gain 2, for example, gives 0x8000 | 0x1000 | 0x0400 | 0x0100 = 0x9500: inputs
        // 0 minus 3, 1.0 - 3.0 = -2.0 V.
        uint16_t config = static_cast<uint16_t>(0x8000 | (c.mux << 12) | (c.pga << 9) | 0x0100);
        writeConfig(config);
        clock.advance(
            Ads1115Chip::conversionMicros(0));  // the power-on rate field is kept at 0 here
        EXPECT_EQ(readRegister(Ads1115Chip::POINTER_CONVERSION),
                  Ads1115Chip::codeFor(c.volts, c.pga));
    }
    // The code's arithmetic and its limits.
    EXPECT_EQ(Ads1115Chip::codeFor(1.0, 2), 16000);
    EXPECT_EQ(Ads1115Chip::codeFor(-1.0, 2), static_cast<uint16_t>(-16000));
    // Gain 2 spans ±2.048 V, so 3 V either way must stop at the end of the range instead of
    // wrapping round.
    EXPECT_EQ(Ads1115Chip::codeFor(3.0, 2), 0x7FFF);
    EXPECT_EQ(Ads1115Chip::codeFor(-3.0, 2), 0x8000);

    // Writes the chip does not take are reported.
    uint8_t toConversion[] = {Ads1115Chip::POINTER_CONVERSION, 0x12, 0x34};
    chip.write(toConversion, sizeof toConversion);
    uint8_t half[] = {Ads1115Chip::POINTER_CONFIG, 0x85};
    chip.write(half, sizeof half);
    // Exactly two also means that the seven conversions above raised no violation.
    EXPECT_EQ(chip.violations().size(), 2u);
}

}  // namespace
