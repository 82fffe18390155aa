// Emulator behaviour the drivers rely on but cannot show by themselves: timing, identity
// and reset rules, auto-increment, the PROM checksum, measurement errors.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "drivers/common/AK8963Registers.h"
#include "drivers/common/I2Cdev.h"
#include "drivers/common/MPU9250Registers.h"
#include "drivers/common/SPIdev.h"
#include "sim/board/VirtualBoard.h"
#include "sim/wiring/InertialAndBarometerWiring.h"
#include "sim/world/SensorAxes.h"

namespace {

// Wires the emulated chips to a board on the virtual clock. Time moves only through advanceClock,
// so conversion times can be checked to the microsecond.
class InertialChips : public testing::Test {
  protected:
    void SetUp() override {
        board.useVirtualClock();
        board.install();
        chips = sim::attachInertialAndBarometer(board);
    }

    // Runs one full-duplex transfer and drops the byte clocked in while the address went out. A
    // read therefore needs one dummy byte per wanted byte, and tx must hold at least the address.
    // A set top bit in the address means read: 0xF5 reads register 0x75.
    std::vector<uint8_t> spi(const char* device, std::vector<uint8_t> tx) {
        std::vector<uint8_t> rx(tx.size(), 0);
        SPIdev::transfer(device, tx.data(), rx.data(), static_cast<unsigned>(tx.size()), 1000000, 8,
                         0);
        return std::vector<uint8_t>(rx.begin() + 1, rx.end());
    }
    uint32_t adcRead() {
        // The filler is not zero, so bytes that were never delivered cannot pass for the chip's
        // "no result" answer of 0.
        uint8_t b[3] = {0xEE, 0xEE, 0xEE};
        EXPECT_EQ(I2Cdev::readBytes(0x77, 0x00, 3, b), 3);
        return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
    }
    // The command is the register address itself, sent with no data bytes behind it.
    void command(uint8_t byte) { EXPECT_TRUE(I2Cdev::writeBytes(0x77, byte, 0, nullptr)); }

    sim::VirtualBoard board;
    sim::InertialAndBarometerWiring chips;
};

TEST(Ms5611Prom, CrcMatchesTheDataSheetExampleAndCatchesEverySingleBitError) {
    std::array<uint16_t, 8> words = {0x3132, 0x3334, 0x3536, 0x3738,
                                     0x3940, 0x4142, 0x4344, 0x4500};
    EXPECT_EQ(sim::Ms5611Chip::crc4(words), 0x0B);
    // Seven full words and one high byte make 7 * 16 + 8 = 120 flips, and each must change the
    // CRC.
    for (int word = 0; word < 8; ++word) {
        // Word 7 contributes only its high byte (the CRC nibble and four unused bits follow).
        for (int bit = (word == 7 ? 8 : 0); bit < 16; ++bit) {
            std::array<uint16_t, 8> flipped = words;
            flipped[word] ^= static_cast<uint16_t>(1u << bit);
            EXPECT_NE(sim::Ms5611Chip::crc4(flipped), 0x0B) << word << ":" << bit;
        }
    }
}

TEST_F(InertialChips, Ms5611PromCarriesAValidCrcForItsCoefficients) {
    chips.ms5611->setCoefficients({1, 2, 3, 4, 5, 6});
    std::array<uint16_t, 8> words{};
    for (int n = 0; n < 8; ++n) {
        uint8_t b[2];
        // PROM words lie two addresses apart, 0xA0 to 0xAE, high byte first. The six coefficients
        // fill words 1 to 6.
        ASSERT_EQ(I2Cdev::readBytes(0x77, static_cast<uint8_t>(0xA0 + 2 * n), 2, b), 2);
        words[n] = static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
    EXPECT_EQ(words[1], 1);
    EXPECT_EQ(words[6], 6);
    // The CRC can be computed over words that already hold it, because the low byte of word 7 does
    // not count.
    EXPECT_EQ(words[7] & 0x000F, sim::Ms5611Chip::crc4(words));
}

TEST_F(InertialChips, Ms5611ConversionsTakeTheirMaximumTimeAndAreReadOnce) {
    // Maximum conversion times in microseconds, one per oversampling ratio. The command is base +
    // 2 * ratio, so the last pressure command is 0x48 and takes 9040.
    const uint64_t times[5] = {600, 1170, 2280, 4540, 9040};
    for (int ratio = 0; ratio < 5; ++ratio) {
        for (uint8_t base : {uint8_t{0x40}, uint8_t{0x50}}) {
            SCOPED_TRACE(testing::Message() << "command " << (base + 2 * ratio));
            const uint32_t expected =
                base == 0x40 ? chips.ms5611->currentD1() : chips.ms5611->currentD2();
            // Zero also means "no result", so a zero expected value would make the checks below
            // prove nothing.
            ASSERT_NE(expected, 0u);
            command(static_cast<uint8_t>(base + 2 * ratio));
            board.advanceClock(times[ratio] - 1);
            EXPECT_EQ(adcRead(), 0u);  // still converting; this read spoils the result
            board.advanceClock(1);
            EXPECT_EQ(adcRead(), 0u);

            // The early read cost the first conversion its result, so a new one is needed to see
            // the value.
            command(static_cast<uint8_t>(base + 2 * ratio));
            board.advanceClock(times[ratio]);
            EXPECT_EQ(adcRead(), expected);
            EXPECT_EQ(adcRead(), 0u);  // a repeated read gives 0
        }
    }
    EXPECT_TRUE(chips.ms5611->violations().empty());
}

TEST_F(InertialChips, Ms5611ReadsZeroWithoutConversionAndAfterReset) {
    EXPECT_EQ(adcRead(), 0u);
    // The conversion is over after 9040 us, so a result is waiting when the reset command 0x1E
    // arrives; the 0 read afterwards shows that the reset discarded it.
    command(0x48);
    board.advanceClock(10000);
    command(0x1E);
    board.advanceClock(3000);
    EXPECT_EQ(adcRead(), 0u);
}

TEST_F(InertialChips, Ms5611ReportsCommandsItDoesNotKnow) {
    // Values next to valid commands: 0x41 is odd, 0x4A and 0x60 follow the two conversion ranges,
    // and 0xB0 lies above the PROM addresses.
    for (uint8_t unknown : {uint8_t{0x41}, uint8_t{0x4A}, uint8_t{0x60}, uint8_t{0xB0}}) {
        command(unknown);
    }
    EXPECT_EQ(chips.ms5611->violations().size(), 4u);
}

TEST_F(InertialChips, Ak8963MeasuresEightTimesASecondInContinuousModeOne) {
    sim::Ak8963Chip& ak = *chips.ak8963;
    // In 0x12 the low 2 selects continuous mode 1 and the 0x10 bit selects 16-bit output, which
    // ST2 reports back as BITM.
    const uint8_t mode[2] = {AK8963Registers::reg(AK8963Registers::Register::CNTL1), 0x12};
    ASSERT_TRUE(ak.write(mode, 2));
    int samples = 0;
    // Polling each millisecond for one second is much finer than the 125 ms between samples at 8
    // Hz, so no sample is missed.
    for (int ms = 0; ms < 1000; ++ms) {
        board.advanceClock(1000);
        const uint8_t at = AK8963Registers::reg(AK8963Registers::Register::ST1);
        uint8_t status[8];  // ST1, HXL..HZH, ST2: reading ST2 frees the next sample
        // A one-byte write only sets the register address; the read then runs on through the eight
        // registers from there.
        ak.write(&at, 1);
        ak.read(status, sizeof status);
        if (status[0] & AK8963Registers::ST1_DRDY) {
            ++samples;
            EXPECT_EQ(status[7] & AK8963Registers::ST2_BITM, AK8963Registers::ST2_BITM);
        }
    }
    EXPECT_EQ(samples, 8);
    EXPECT_TRUE(ak.violations().empty());
}

TEST_F(InertialChips, Ak8963ScalesByItsSensitivityAdjustmentAndResets) {
    sim::Ak8963Chip& ak = *chips.ak8963;
    // The factor is 1 + (ASA - 128) / 256, so 0, 128 and 255 give 0.5, 1 and about 1.496. Times
    // 0.15 uT per count, that is 0.075, 0.15 and about 0.224, and the z field of 30 uT reads 134.
    ak.setSensitivityAdjustment(0, 128, 255);
    // Chip axes of the field: (by, -bx, bz).
    board.world().update([](sim::WorldState& w) { w.magneticField = {-15.0, 7.5, 30.0}; });
    const uint8_t single[2] = {AK8963Registers::reg(AK8963Registers::Register::CNTL1), 0x11};
    ak.write(single, 2);
    board.advanceClock(sim::Ak8963Chip::kMeasurementMicros);
    const uint8_t at = AK8963Registers::reg(AK8963Registers::Register::HXL);
    uint8_t data[6];
    ak.write(&at, 1);
    ak.read(data, 6);
    auto word = [&](int axis) {
        // This chip sends the low byte first; values from 0x8000 up are negative in two's
        // complement.
        int v = data[2 * axis] | data[2 * axis + 1] << 8;
        return v >= 0x8000 ? v - 0x10000 : v;
    };
    EXPECT_EQ(word(0), 100);  // 7.5 µT at 0.075
    EXPECT_EQ(word(1), 100);  // 15 µT at 0.15
    EXPECT_EQ(word(2), static_cast<int>(std::lround(30.0 / (0.15 * (1 + 127.0 / 256)))));
    EXPECT_EQ(ak.reg(AK8963Registers::reg(AK8963Registers::Register::CNTL1)),
              0x10);  // single measurement ends in power-down

    // Continuous mode is set first so that the reset has something to clear. The identity and the
    // sensitivity adjustment must survive it.
    const uint8_t continuous[2] = {AK8963Registers::reg(AK8963Registers::Register::CNTL1), 0x16};
    ak.write(continuous, 2);
    const uint8_t reset[2] = {AK8963Registers::reg(AK8963Registers::Register::CNTL2), 0x01};
    ak.write(reset, 2);
    EXPECT_EQ(ak.reg(AK8963Registers::reg(AK8963Registers::Register::CNTL1)), 0x00);
    EXPECT_EQ(ak.reg(AK8963Registers::reg(AK8963Registers::Register::WIA)), 0x48);
    EXPECT_EQ(ak.reg(AK8963Registers::reg(AK8963Registers::Register::ASAZ)), 255);
}

TEST_F(InertialChips, Mpu9250MasterFetchesOncePerCycle) {
    const char* mpu = sim::Mpu9250Chip::kDevice;
    // Enables the MPU's own I2C master, then sets slave 0 to read one byte from register 0 at
    // address 0x0C (0x8C is that address with the read bit). The result shows up in register 0x49,
    // read as 0xC9, and 0x48 is the magnetometer's identity.
    spi(mpu, {0x6A, 0x20});
    spi(mpu, {0x25, 0x8C});
    spi(mpu, {0x26, 0x00});
    spi(mpu, {0x27, 0x81});
    EXPECT_EQ(spi(mpu, {0xC9, 0x00}), std::vector<uint8_t>{0x00});  // no cycle yet
    board.advanceClock(1000);
    EXPECT_EQ(spi(mpu, {0xC9, 0x00}), std::vector<uint8_t>{0x48});
    spi(mpu, {0x25, 0x8D});  // nobody at 0x0D
    board.advanceClock(1000);
    spi(mpu, {0xF5, 0x00});
    // Bit 0 tells that slave 0 got no acknowledge.
    EXPECT_EQ(
        chips.mpu9250->reg(MPU9250Registers::reg(MPU9250Registers::Register::I2C_MST_STATUS)) &
            0x01,
        0x01);
}

TEST_F(InertialChips, Mpu9250RefusesWritesToReadOnlyRegistersAndResets) {
    const char* mpu = sim::Mpu9250Chip::kDevice;
    // With the top bit clear these are writes, aimed at the identity and at a measurement
    // register. Each must count as a violation and leave the identity at 0x71.
    spi(mpu, {0x75, 0x00});
    spi(mpu, {0x3B, 0x12});
    EXPECT_EQ(spi(mpu, {0xF5, 0x00}), std::vector<uint8_t>{0x71});
    EXPECT_EQ(chips.mpu9250->violations().size(), 2u);
    // A setting other than the reset value is needed to see the reset work. Register 0x6B then
    // reads 0x01, so the reset bit does not stay set.
    spi(mpu, {0x1C, 0x18});
    spi(mpu, {0x6B, 0x80});
    EXPECT_EQ(spi(mpu, {0x9C, 0x00}), std::vector<uint8_t>{0x00});
    EXPECT_EQ(spi(mpu, {0xEB, 0x00}), std::vector<uint8_t>{0x01});
}

TEST_F(InertialChips, Lsm9ds1BurstsAdvanceOnlyWhereTheChipAdvances) {
    spi(sim::Lsm9ds1MagnetometerChip::kDevice, {0x22, 0x00});  // continuous conversion
    board.world().update([](sim::WorldState& w) { w.magneticField = {14.0, 28.0, 42.0}; });
    // Both transfers read from 0x28; only 0xE8 has the extra 0x40 bit that makes the magnetometer
    // advance. Without it the same low byte comes three times.
    std::vector<uint8_t> repeated = spi(sim::Lsm9ds1MagnetometerChip::kDevice, {0xA8, 0, 0, 0});
    std::vector<uint8_t> advanced = spi(sim::Lsm9ds1MagnetometerChip::kDevice, {0xE8, 0, 0, 0});
    EXPECT_EQ(repeated, std::vector<uint8_t>(3, advanced[0]));
    // ±4 gauss, 0.014 µT per count: chip x 1000 (0x03E8), chip y -2000 (0xF830).
    EXPECT_EQ(advanced, (std::vector<uint8_t>{0xE8, 0x03, 0x30}));

    const char* ag = sim::Lsm9ds1AccelGyroChip::kDevice;
    EXPECT_EQ(spi(ag, {0x8F, 0x00, 0x00}), (std::vector<uint8_t>{0x68, 0x00}));  // then CTRL_REG1_G
    spi(ag, {0x22, 0x00});                                                       // IF_ADD_INC off
    // With the increment off, the identity register is read twice, where before the second byte
    // came from register 0x10.
    EXPECT_EQ(spi(ag, {0x8F, 0x00, 0x00}), (std::vector<uint8_t>{0x68, 0x68}));
}

TEST_F(InertialChips, Lsm9ds1TemperatureIsSixteenCountsPerDegreeAroundTwentyFive) {
    const char* ag = sim::Lsm9ds1AccelGyroChip::kDevice;
    spi(ag, {0x10, 0xC0});
    board.world().update([](sim::WorldState& w) { w.imuTemperatureC = 35.0; });
    // (35 - 25) * 16 = 160, low byte first.
    EXPECT_EQ(spi(ag, {0x95, 0x00, 0x00}), (std::vector<uint8_t>{160, 0}));
}

TEST_F(InertialChips, MeasurementErrorsAreRepeatableFromTheirSeed) {
    const char* mpu = sim::Mpu9250Chip::kDevice;
    // Reads registers 0x3B and 0x3C, high byte first, as a signed count.
    auto accelX = [&] {
        std::vector<uint8_t> b = spi(mpu, {0xBB, 0, 0});
        int v = b[0] << 8 | b[1];
        return v >= 0x8000 ? v - 0x10000 : v;
    };
    board.world().update([](sim::WorldState& w) { w.specificForce = {0.0, 0.0, 9.80665}; });
    EXPECT_EQ(accelX(), 0);
    // Chip x is body y.
    chips.mpu9250->accelErrors().setBias({9.80665 / 16384 * 50, 0.0, 0.0});
    // At 16384 counts per g the bias comes to 50 counts. It shows on chip x, so biases are given
    // in chip axes.
    EXPECT_EQ(accelX(), 50);

    chips.mpu9250->accelErrors().setNoise(9.80665 / 16384 * 20);
    chips.mpu9250->accelErrors().seed(7);
    std::vector<int> first, second;
    double sum = 0, squares = 0;
    for (int i = 0; i < 2000; ++i) {
        first.push_back(accelX());
        sum += first.back() - 50;
        squares += (first.back() - 50) * (first.back() - 50);
    }
    // The same seed and the same number of reads must give the same series, even though the clock
    // never moves.
    chips.mpu9250->accelErrors().seed(7);
    for (int i = 0; i < 2000; ++i) {
        second.push_back(accelX());
    }
    EXPECT_EQ(first, second);
    // The mean of 2000 samples with a spread of 20 strays by about 20 / sqrt(2000) = 0.45 counts,
    // so a limit of 2 leaves ample room.
    EXPECT_NEAR(sum / 2000, 0.0, 2.0);
    EXPECT_NEAR(std::sqrt(squares / 2000), 20.0, 2.0);
}

}  // namespace
