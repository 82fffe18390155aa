/*
 * Checks the MS5611 barometer driver in three layers: the compensation arithmetic alone, the
 * driver on a plain register chip, and the driver on an emulated chip. The register chip returns
 * whatever bytes a test puts in it, so those tests pin down command bytes, byte order and what
 * survives a failed read. The emulated chip converts the World's pressure and temperature, so
 * those tests follow a value out and back. In both, coefficients are read first, then raw D1 and
 * D2, and only calculatePressureAndTemperature() turns them into results.
 */
#include "drivers/common/MS5611.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "drivers/common/I2Cdev.h"
#include "drivers/common/MS5611Compensation.h"
#include "sim/board/VirtualBoard.h"
#include "sim/chips/RegisterI2cChip.h"
#include "tests/drivers/common/SensorTestBoard.h"

namespace {

constexpr uint8_t kAddress = 0x77;
// C1 to C6 in order, so index 4 is the C5 that sets the reference temperature and index 5 is the
// C6 that scales the distance from it.
constexpr uint16_t kCoefficients[6] = {40127, 36924, 23317, 23282, 33464, 28312};

TEST(MS5611Compensation, WorkedExamples) {
    struct Case {
        const char* name;
        uint32_t d1, d2;
        double temperature, pressure;
    };
    // The reference count is C5 * 256 = 8566784. The first D2 lies 2366 above it: 2000 + 2366 *
    // 28312 / 2^23 = 2007.98 hundredths, or 20.080 °C. The second lies 1185185 below, giving
    // -2000.06 at first order; dT² / 2^31 = 654.1 comes off and leaves -26.542 °C. That is also
    // under -15 °C, where the pressure terms get their further correction.
    const Case cases[] = {
        {"first order only (dT 2366)", 9085466, 8569150, 20.080, 1000.09},
        {"both second-order branches", 9085466, 7381599, -26.542, 907.48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MS5611Compensation r = MS5611Compensation::compute(kCoefficients, c.d1, c.d2);
        EXPECT_NEAR(r.temperature, c.temperature, 0.0005);
        EXPECT_NEAR(r.pressure, c.pressure, 0.005);
    }
}

TEST(MS5611Compensation, SecondOrderStartsJustBelowTwentyDegrees) {
    // With C6 = 1 the temperature moves so little per count that TEMP rounds to exactly 2000
    // for dT = 500, while dT² / 2^31 would still show in the result.
    const uint16_t c[6] = {40127, 36924, 23317, 23282, 33464, 1};
    const uint32_t atReference = 33464u * 256u;
    // The first-order step is 500 / 2^23 = 0.00006, less than half the float spacing of 0.00012
    // near 2000, so it vanishes. A wrongly applied T2 of 0.000116 would round to a whole step and
    // break the equality.
    MS5611Compensation exact = MS5611Compensation::compute(c, 9085466, atReference + 500);
    EXPECT_EQ(exact.temperature, 20.0f);

    // dT = -1000: TEMP just below 2000, so T2 = dT² / 2^31 comes off.
    MS5611Compensation below = MS5611Compensation::compute(c, 9085466, atReference - 1000);
    float firstOrder = static_cast<float>(2000.0 - 1000.0 / 8388608.0);
    float t2 = static_cast<float>(1000000.0 / 2147483648.0);
    // Exact equality holds only if the steps round alike: first order as a float, then T2
    // subtracted, then the division by 100.
    EXPECT_EQ(below.temperature, (firstOrder - t2) / 100.0f);
    EXPECT_LT(below.temperature, firstOrder / 100.0f);
}

TEST(MS5611Compensation, StaysFiniteForExtremeInputs) {
    const uint16_t zeros[6] = {0, 0, 0, 0, 0, 0};
    const uint16_t ones[6] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // Pointers to whole arrays keep the length of six in the type, so the three sets can share one
    // loop. The counts are the two ends of the 24-bit range.
    for (const auto* c : {&zeros, &ones, &kCoefficients}) {
        for (uint32_t d1 : {0u, 0xFFFFFFu}) {
            for (uint32_t d2 : {0u, 0xFFFFFFu}) {
                MS5611Compensation r = MS5611Compensation::compute(*c, d1, d2);
                EXPECT_TRUE(std::isfinite(r.temperature)) << d1 << " " << d2;
                EXPECT_TRUE(std::isfinite(r.pressure)) << d1 << " " << d2;
            }
        }
    }
}

// The driver against a plain register chip, to hand it exact bytes.
class Ms5611OnRegisters : public VirtualClockBoard {
  protected:
    void SetUp() override {
        VirtualClockBoard::SetUp();
        board.attachI2c(kAddress, chip);
        for (int n = 0; n < 6; ++n) {
            // Each coefficient is a 16-bit word with its high byte at the even address: C1 at 0xA2
            // and 0xA3, up to C6 at 0xAC and 0xAD.
            chip->setReg(static_cast<uint8_t>(0xA2 + 2 * n), kCoefficients[n] >> 8);
            chip->setReg(static_cast<uint8_t>(0xA3 + 2 * n), kCoefficients[n] & 0xFF);
        }
    }
    // Pressure and temperature results are both read from register 0, so the value must be set
    // again before each read.
    void setAdc(uint32_t value) {
        chip->setReg(0x00, static_cast<uint8_t>(value >> 16));
        chip->setReg(0x01, static_cast<uint8_t>(value >> 8));
        chip->setReg(0x02, static_cast<uint8_t>(value));
    }
    // The coefficients, then one pressure (d1) and one temperature (d2) conversion result.
    void measureOnce(uint32_t d1, uint32_t d2) {
        // Has to come first: it loads the coefficients, and it also takes a measurement of its
        // own, which the reads below then replace.
        barometer.initialize();
        setAdc(d1);
        barometer.readPressure();
        setAdc(d2);
        barometer.readTemperature();
        barometer.calculatePressureAndTemperature();
    }
    std::shared_ptr<sim::RegisterI2cChip> chip = std::make_shared<sim::RegisterI2cChip>();
    // Built with the fixture, before SetUp() installs the board, so the constructor cannot count
    // on a board being there.
    MS5611 barometer{kAddress};
};

TEST_F(Ms5611OnRegisters, InitializeReadsTheCoefficientsThenMeasuresOnce) {
    barometer.initialize();
    std::vector<std::vector<uint8_t>> writes;
    std::vector<size_t> reads;
    for (const sim::Access& a : board.record().i2cTransfers(kAddress)) {
        if (a.kind == sim::Access::Kind::I2cWrite) {
            writes.push_back(a.tx);
        } else {
            reads.push_back(a.rx.size());
        }
    }
    // Six PROM reads, then the pressure conversion 0x48 and the temperature conversion 0x58, each
    // followed by the ADC read command 0x00.
    EXPECT_EQ(writes,
              (std::vector<std::vector<uint8_t>>{
                  {0xA2}, {0xA4}, {0xA6}, {0xA8}, {0xAA}, {0xAC}, {0x48}, {0x00}, {0x58}, {0x00}}));
    EXPECT_EQ(reads, (std::vector<size_t>{2, 2, 2, 2, 2, 2, 3, 3}));
    EXPECT_EQ(board.record().sleeps(), (std::vector<uint64_t>{10000, 10000}));
}

TEST_F(Ms5611OnRegisters, RawResultsAreAssembledMostSignificantByteFirst) {
    // PROM bytes 0x9C 0xBF are C1 = 40127; 0x8A 0xA2 0x1A is D1 = 9085466.
    measureOnce(9085466, 8569150);
    MS5611Compensation expected = MS5611Compensation::compute(kCoefficients, 9085466, 8569150);
    EXPECT_EQ(barometer.getTemperature(), expected.temperature);
    EXPECT_EQ(barometer.getPressure(), expected.pressure);
    EXPECT_EQ(chip->reg(0xA2), 0x9C);
    // The last value set was D2 = 8569150 = 0x82C13E, so its top byte is what remains in register
    // 0.
    EXPECT_EQ(chip->reg(0x00), 0x82);
}

TEST_F(Ms5611OnRegisters, AdcReadSendsCommandZeroThenTakesThreeBytes) {
    barometer.refreshPressure(0x42);
    barometer.refreshTemperature(0x52);
    setAdc(0x8AA21A);
    // Drops the two conversion commands from the record, leaving just the transfers of
    // readPressure().
    board.record().clear();
    barometer.readPressure();
    auto transfers = board.record().i2cTransfers(kAddress);
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].tx, std::vector<uint8_t>{0x00});
    EXPECT_EQ(transfers[1].rx, (std::vector<uint8_t>{0x8A, 0xA2, 0x1A}));
}

TEST_F(Ms5611OnRegisters, CommandBytesGoOutAlone) {
    barometer.refreshPressure(0x42);
    barometer.refreshTemperature(0x52);
    auto transfers = board.record().i2cTransfers(kAddress);
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].tx, std::vector<uint8_t>{0x42});
    EXPECT_EQ(transfers[1].tx, std::vector<uint8_t>{0x52});
}

TEST_F(Ms5611OnRegisters, FailedReadsKeepThePreviousValues) {
    measureOnce(9085466, 8569150);
    const float temperature = barometer.getTemperature();
    const float pressure = barometer.getPressure();

    for (sim::Fault fault : {sim::Fault::Silent, sim::Fault::ReadError}) {
        SCOPED_TRACE(static_cast<int>(fault));
        board.setFault(sim::VirtualBoard::i2cName(kAddress), fault);
        testing::internal::CaptureStderr();
        barometer.initialize();  // coefficients, conversions and reads all fail
        barometer.readPressure();
        barometer.readTemperature();
        // Recomputes from whatever the driver still holds, so equal results show that the
        // coefficients and both raw values survived as well, not just the last output.
        barometer.calculatePressureAndTemperature();
        const bool connected = barometer.testConnection();
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
        EXPECT_FALSE(connected);
        EXPECT_EQ(barometer.getTemperature(), temperature);
        EXPECT_EQ(barometer.getPressure(), pressure);
    }
    // With the fault gone the same object must connect again: an earlier failure may not stick.
    board.setFault(sim::VirtualBoard::i2cName(kAddress), sim::Fault::None);
    EXPECT_TRUE(barometer.testConnection());
}

TEST_F(Ms5611OnRegisters, ChipSilentFromTheStartGivesFiniteResults) {
    board.setFault(sim::VirtualBoard::i2cName(kAddress), sim::Fault::Silent);
    testing::internal::CaptureStderr();
    barometer.initialize();
    // Ends the capture; the messages are discarded because only the results matter here.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::isfinite(barometer.getTemperature()));
    EXPECT_TRUE(std::isfinite(barometer.getPressure()));
}

// The writer recomputes from unchanged inputs, so the published pair stays constant and any other
// value the reader sees is a half-finished one. With these counts TEMP is about 3751 hundredths
// before the division, against a result of 37.51 °C.
TEST_F(Ms5611OnRegisters, ResultsAreReadableFromAnotherThreadWithoutIntermediates) {
    barometer.initialize();
    setAdc(9085466);
    barometer.readPressure();
    barometer.readTemperature();  // D2 = D1 here; any pair will do
    barometer.calculatePressureAndTemperature();
    const float temperature = barometer.getTemperature();
    const float pressure = barometer.getPressure();

    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (barometer.getTemperature() != temperature || barometer.getPressure() != pressure) {
                odd.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        barometer.calculatePressureAndTemperature();
    }
    // The reader loops until this flag is set, so it must come before join() or the test would
    // hang.
    done.store(true);
    reader.join();
    EXPECT_EQ(odd.load(), 0);
}

// The driver against the emulated chip: the World's pressure and temperature come back.
class Ms5611RoundTrip : public InertialChipsOnBoard {
  protected:
    MS5611 barometer{kAddress};
};

TEST_F(Ms5611RoundTrip, PressureAndTemperatureComeBackOverTheWholeRange) {
    barometer.initialize();
    // Nothing below looks at the record, so the 54 combinations run without it.
    board.record().setEnabled(false);
    for (double mbar : {300.0, 450.5, 700.0, 900.25, 1013.25, 1100.0}) {
        // The values sit on both sides of the compensation's limits at 20 °C and -15 °C, as well
        // as on them.
        for (double celsius : {-40.0, -22.5, -15.0, 0.0, 19.99, 20.0, 25.0, 60.0, 85.0}) {
            SCOPED_TRACE(testing::Message() << mbar << " mbar, " << celsius << " °C");
            board.world().update([&](sim::WorldState& w) {
                w.pressureMbar = mbar;
                w.temperatureC = celsius;
            });
            // The barometer thread's cycle at oversampling 512.
            barometer.refreshPressure(0x42);
            // The conversion has to finish before the read, otherwise the chip answers 0. The wait
            // passes on the virtual clock.
            platform::usleep(2500);
            barometer.readPressure();
            barometer.refreshTemperature(0x52);
            platform::usleep(2500);
            barometer.readTemperature();
            barometer.calculatePressureAndTemperature();
            EXPECT_NEAR(barometer.getPressure(), mbar, 0.01);
            EXPECT_NEAR(barometer.getTemperature(), celsius, 0.01);
        }
    }
    board.world().update([](sim::WorldState& w) {
        w.pressureMbar = 850.0;
        w.temperatureC = -30.0;
    });
    // One call must do a whole measurement: the World has just changed, so results left from the
    // loop would not match.
    barometer.update();
    EXPECT_NEAR(barometer.getPressure(), 850.0, 0.01);
    EXPECT_NEAR(barometer.getTemperature(), -30.0, 0.01);
    EXPECT_TRUE(chips.ms5611->violations().empty());
}

TEST_F(Ms5611RoundTrip, ReadingBeforeTheConversionEndsYieldsZero) {
    barometer.initialize();
    // No wait: the chip answers 0 for both, and the compensation of zeros is what remains.
    barometer.refreshPressure(0x48);
    barometer.readPressure();
    barometer.refreshTemperature(0x58);
    barometer.readTemperature();
    barometer.calculatePressureAndTemperature();
    // The comparison relies on the emulated chip holding the same coefficients as kCoefficients.
    // Since initialize() has already measured real values, it also shows that the zeros replace
    // them.
    MS5611Compensation zero = MS5611Compensation::compute(kCoefficients, 0, 0);
    EXPECT_EQ(barometer.getPressure(), zero.pressure);
    EXPECT_EQ(barometer.getTemperature(), zero.temperature);
}

}  // namespace
