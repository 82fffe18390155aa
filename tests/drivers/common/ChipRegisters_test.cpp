// The shared register headers against the data sheets, value by value: the drivers and their
// emulators both read these headers, so a wrong value here would pass every other test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/board1/ADS1115Registers.h"
#include "drivers/board1/FramMemoryMap.h"
#include "drivers/board1/PCA9685Registers.h"
#include "drivers/common/AK8963Registers.h"
#include "drivers/common/LSM9DS1Registers.h"
#include "drivers/common/MPU9250Registers.h"
#include "drivers/common/MS5611Registers.h"
#include "drivers/common/UBXMessages.h"

namespace {

// One constant to check: its name for the failure message, the value from the header and the value
// typed in by hand. Both numbers are unsigned long, so that register addresses, bit masks and
// times in microseconds fit the same table.
struct Fact {
    std::string name;
    unsigned long value;
    unsigned long datasheet;
};

// Goes on after a mismatch, so one run lists every wrong constant in the table. A failure is
// reported at the line in this function, which is why the name has to be printed with it.
void expectAll(const std::vector<Fact>& facts) {
    for (const Fact& f : facts) {
        EXPECT_EQ(f.value, f.datasheet) << f.name;
    }
}

TEST(ChipRegistersTest, Mpu9250RegisterMapAndFields) {
    using namespace MPU9250Registers;
    // The addresses are in decimal, and the data blocks can be checked against each other.
    // Acceleration takes six bytes from 59, temperature two from 65, the gyroscope six from 67 to
    // 72, and the external sensor data 24 bytes from 73 to 96. A burst read across them relies on
    // there being no gap. Fields are written as shifts: full-scale code 3 in bits 3 and 4 is 3 <<
    // 3, or 0x18.
    expectAll({
        {"SELF_TEST_X_ACCEL", reg(Register::SELF_TEST_X_ACCEL), 13},
        {"CONFIG", reg(Register::CONFIG), 26},
        {"GYRO_CONFIG", reg(Register::GYRO_CONFIG), 27},
        {"ACCEL_CONFIG", reg(Register::ACCEL_CONFIG), 28},
        {"ACCEL_CONFIG_2", reg(Register::ACCEL_CONFIG_2), 29},
        {"I2C_MST_CTRL", reg(Register::I2C_MST_CTRL), 36},
        {"I2C_SLV0_ADDR", reg(Register::I2C_SLV0_ADDR), 37},
        {"I2C_SLV0_REG", reg(Register::I2C_SLV0_REG), 38},
        {"I2C_SLV0_CTRL", reg(Register::I2C_SLV0_CTRL), 39},
        {"I2C_MST_STATUS", reg(Register::I2C_MST_STATUS), 54},
        {"INT_PIN_CFG", reg(Register::INT_PIN_CFG), 55},
        {"INT_STATUS", reg(Register::INT_STATUS), 58},
        {"ACCEL_XOUT_H", reg(Register::ACCEL_XOUT_H), 59},
        {"TEMP_OUT_H", reg(Register::TEMP_OUT_H), 65},
        {"GYRO_XOUT_H", reg(Register::GYRO_XOUT_H), 67},
        {"GYRO_ZOUT_L", reg(Register::GYRO_ZOUT_L), 72},
        {"EXT_SENS_DATA_00", reg(Register::EXT_SENS_DATA_00), 73},
        {"EXT_SENS_DATA_23", reg(Register::EXT_SENS_DATA_23), 96},
        {"I2C_SLV0_DO", reg(Register::I2C_SLV0_DO), 99},
        {"USER_CTRL", reg(Register::USER_CTRL), 106},
        {"PWR_MGMT_1", reg(Register::PWR_MGMT_1), 107},
        {"PWR_MGMT_2", reg(Register::PWR_MGMT_2), 108},
        {"WHO_AM_I", reg(Register::WHO_AM_I), 117},
        {"WHO_AM_I value", WHO_AM_I_VALUE, 0x71},
        {"FS_SEL_3", FS_SEL_3, 3u << 3},
        {"I2C_MST_EN", I2C_MST_EN, 1u << 5},
        {"I2C_SLV0_EN", I2C_SLV0_EN, 1u << 7},
        {"I2C_SLV0_RNW", I2C_SLV0_RNW, 1u << 7},
        {"I2C_MST_CLK 400 kHz", I2C_MST_CLK_400KHZ, 13},
        {"H_RESET", H_RESET, 1u << 7},
        {"ACCEL_FCHOICE_B", ACCEL_FCHOICE_B, 1u << 3},
    });
    // Sensitivity by full-scale code: LSB/g and LSB/(°/s).
    EXPECT_EQ(kAccelLsbPerG[0], 16384.0);
    // The range grows from 2 g to 16 g between codes 0 and 3, so the counts per g fall by a factor
    // of eight: 16384 / 8 = 2048.
    EXPECT_EQ(kAccelLsbPerG[3], 2048.0);
    EXPECT_EQ(kGyroLsbPerDps[0], 131.0);
    // 32768 counts over 2000 degrees per second is 16.384, which the data sheet rounds to 16.4.
    // The comparison is exact, so a table of single-precision numbers would fail here.
    EXPECT_EQ(kGyroLsbPerDps[3], 16.4);
}

TEST(ChipRegistersTest, Ak8963RegisterMapAndModes) {
    using namespace AK8963Registers;
    // The measurement occupies six bytes from 0x03 to 0x08 and ST2 follows at 0x09, so one burst
    // can fetch both. The mode is combined with the 16-bit flag in a single register: 0x10 | 0x02
    // = 0x12.
    expectAll({
        {"I2C address", I2C_ADDRESS, 0x0C},
        {"WIA", reg(Register::WIA), 0x00},
        {"ST1", reg(Register::ST1), 0x02},
        {"HXL", reg(Register::HXL), 0x03},
        {"ST2", reg(Register::ST2), 0x09},
        {"CNTL1", reg(Register::CNTL1), 0x0A},
        {"CNTL2", reg(Register::CNTL2), 0x0B},
        {"ASTC", reg(Register::ASTC), 0x0C},
        {"I2CDIS", reg(Register::I2CDIS), 0x0F},
        {"ASAX", reg(Register::ASAX), 0x10},
        {"ASAZ", reg(Register::ASAZ), 0x12},
        {"WIA value", WIA_VALUE, 0x48},
        {"16-bit continuous mode 1", CNTL1_BIT | MODE_CONTINUOUS_1, 0x12},
        {"continuous mode 2", MODE_CONTINUOUS_2, 0x6},
        {"fuse ROM access", MODE_FUSE_ROM, 0xF},
        {"SRST", CNTL2_SRST, 1},
        {"ST2 BITM", ST2_BITM, 1u << 4},
        {"ST2 HOFL", ST2_HOFL, 1u << 3},
    });
    // The f suffix matters: 0.15 in double precision is a different number and would not compare
    // equal.
    EXPECT_EQ(kMicroteslaPerCount16Bit, 0.15f);
}

// The chip has two register maps that reuse the same addresses, such as 0x0F for both identities
// and 0x28 for both data blocks. The separate enum types keep them apart in the code, and the
// differing identities, 0x68 and 0x3D, show which half has answered.
TEST(ChipRegistersTest, Lsm9ds1BothRegisterMaps) {
    using namespace LSM9DS1Registers;
    // Combined settings are checked as the byte that goes into the register. The 952 Hz rate is
    // 0xC0; with 0x18 for 2000 dps it makes 0xD8, and with 0x08 for 16 g it makes 0xC8. For the
    // magnetometer, 0x80 | 0x40 | 0x1C makes 0xDC.
    expectAll({
        {"WHO_AM_I", reg(AccelGyroRegister::WHO_AM_I), 0x0F},
        {"CTRL_REG1_G", reg(AccelGyroRegister::CTRL_REG1_G), 0x10},
        {"OUT_TEMP_L", reg(AccelGyroRegister::OUT_TEMP_L), 0x15},
        {"OUT_X_L_G", reg(AccelGyroRegister::OUT_X_L_G), 0x18},
        {"CTRL_REG4", reg(AccelGyroRegister::CTRL_REG4), 0x1E},
        {"CTRL_REG6_XL", reg(AccelGyroRegister::CTRL_REG6_XL), 0x20},
        {"CTRL_REG8", reg(AccelGyroRegister::CTRL_REG8), 0x22},
        {"OUT_X_L_XL", reg(AccelGyroRegister::OUT_X_L_XL), 0x28},
        {"WHO_AM_I_M", reg(MagnetometerRegister::WHO_AM_I_M), 0x0F},
        {"CTRL_REG1_M", reg(MagnetometerRegister::CTRL_REG1_M), 0x20},
        {"CTRL_REG3_M", reg(MagnetometerRegister::CTRL_REG3_M), 0x22},
        {"OUT_X_L_M", reg(MagnetometerRegister::OUT_X_L_M), 0x28},
        {"accelerometer/gyroscope identity", WHO_AM_I_AG_VALUE, 0x68},
        {"magnetometer identity", WHO_AM_I_M_VALUE, 0x3D},
        {"952 Hz, 2000 dps", ODR_952HZ | FS_G_2000DPS, 0xD8},
        {"952 Hz, 16 g", ODR_952HZ | FS_XL_16G, 0xC8},
        {"temperature compensated, XY high, 80 Hz", TEMP_COMP | OM_XY_HIGH | DO_80HZ, 0xDC},
        {"16 gauss", FS_M_16GAUSS, 0x60},
        {"IF_ADD_INC", IF_ADD_INC, 1u << 2},
        {"SOFT_RST", SOFT_RST, 1u << 2},
        {"MS flag", MS_FLAG, 1u << 6},
    });
}

TEST(ChipRegistersTest, Ms5611CommandsAndOversamplingTable) {
    using namespace MS5611Registers;
    // The PROM holds 16-bit words, so the command moves on by two for each word: 0xA0 + 2 * 6 =
    // 0xAC.
    expectAll({
        {"ADC read", command(Command::ADC_READ), 0x00},
        {"reset", command(Command::RESET), 0x1E},
        {"PROM word 0", promRead(0), 0xA0},
        {"PROM word 6", promRead(6), 0xAC},
        {"PROM word 7", promRead(7), 0xAE},
    });
    struct Row {
        // The last field is the longest time a conversion may take, in microseconds; a result
        // fetched sooner is not valid.
        unsigned ratio, d1, d2, maxUs;
    };
    // From row to row the ratio doubles and both commands go up by 2, while the D2 command is
    // always 0x10 above the D1 command of its row.
    const Row datasheet[] = {{256, 0x40, 0x50, 600},
                             {512, 0x42, 0x52, 1170},
                             {1024, 0x44, 0x54, 2280},
                             {2048, 0x46, 0x56, 4540},
                             {4096, 0x48, 0x58, 9040}};
    // Must stop the test on a mismatch: the loop runs over the header's table and would read past
    // the end of this one if the header had more rows.
    ASSERT_EQ(kOversampling.size(), std::size(datasheet));
    for (size_t i = 0; i < kOversampling.size(); ++i) {
        SCOPED_TRACE(datasheet[i].ratio);
        EXPECT_EQ(kOversampling[i].ratio, datasheet[i].ratio);
        EXPECT_EQ(kOversampling[i].convertD1, datasheet[i].d1);
        EXPECT_EQ(kOversampling[i].convertD2, datasheet[i].d2);
        EXPECT_EQ(kOversampling[i].conversionUs, datasheet[i].maxUs);
    }
    // The loop checks rows by position; these two lines check that the named settings refer to the
    // rows their names promise.
    EXPECT_EQ(OSR_512.ratio, 512u);
    EXPECT_EQ(OSR_4096.ratio, 4096u);
}

TEST(ChipRegistersTest, Pca9685Ads1115AndFram) {
    // The PCA9685 has four registers per output from 0x06, so the last one of output 15 is 6 + 4 *
    // 15 + 3 = 69, or 0x45. Its power-on MODE1 of 0x11 includes the SLEEP bit, 0x10. ADS1115
    // conversion times are one second divided by the rate: 125000 us at 8 SPS, and 1162.8 us at
    // 860 SPS, rounded up to 1163 so that a wait is not too short.
    expectAll({
        {"PCA9685 MODE1", PCA9685Registers::reg(PCA9685Registers::Register::MODE1), 0x00},
        {"PCA9685 LED0_ON_L", PCA9685Registers::reg(PCA9685Registers::Register::LED0_ON_L), 0x06},
        {"PCA9685 LED15_OFF_H", PCA9685Registers::reg(PCA9685Registers::Register::LED15_OFF_H),
         0x45},
        {"PCA9685 ALL_LED_ON_L", PCA9685Registers::reg(PCA9685Registers::Register::ALL_LED_ON_L),
         0xFA},
        {"PCA9685 PRE_SCALE", PCA9685Registers::reg(PCA9685Registers::Register::PRE_SCALE), 0xFE},
        {"PCA9685 SLEEP", PCA9685Registers::MODE1_SLEEP, 1u << 4},
        {"PCA9685 AI", PCA9685Registers::MODE1_AI, 1u << 5},
        {"PCA9685 EXTCLK", PCA9685Registers::MODE1_EXTCLK, 1u << 6},
        {"PCA9685 RESTART", PCA9685Registers::MODE1_RESTART, 1u << 7},
        {"PCA9685 power-on MODE1", PCA9685Registers::MODE1_POWER_ON, 0x11},
        {"PCA9685 power-on PRE_SCALE", PCA9685Registers::PRE_SCALE_POWER_ON, 0x1E},
        {"ADS1115 CONVERSION", ADS1115Registers::reg(ADS1115Registers::Register::CONVERSION), 0},
        {"ADS1115 CONFIG", ADS1115Registers::reg(ADS1115Registers::Register::CONFIG), 1},
        {"ADS1115 power-on CONFIG", ADS1115Registers::CONFIG_POWER_ON, 0x8583},
        {"ADS1115 AIN0 to GND", ADS1115Registers::MUX_AIN0_GND, 0b100u << 12},
        {"ADS1115 AIN3 to GND", ADS1115Registers::MUX_AIN3_GND, 0b111u << 12},
        {"ADS1115 860 SPS", ADS1115Registers::DR_860_SPS, 0b111u << 5},
        {"ADS1115 8 SPS conversion", ADS1115Registers::kConversionUs[0], 125000},
        {"ADS1115 860 SPS conversion", ADS1115Registers::kConversionUs[7], 1163},
        {"FRAM bytes", FramMemoryMap::kBytes, 32768},
    });
    EXPECT_EQ(ADS1115Registers::kFullScaleMilliVolts[0], 6144.0);
    // Entry 2 is the range in force after power-on: bits 9 to 11 of 0x8583 hold 010.
    EXPECT_EQ(ADS1115Registers::kFullScaleMilliVolts[2], 2048.0);
    // The gain field has three bits, so the table needs an entry for code 7 as well.
    EXPECT_EQ(ADS1115Registers::kFullScaleMilliVolts[7], 256.0);
}

TEST(ChipRegistersTest, UbxFramingAndMessageIds) {
    using namespace UBXMessages;
    // A key joins class and id in one number, class in the high byte: class 0x01 with id 0x02
    // gives 0x0102. ACK and NAK share class 0x05 and differ in the low byte alone. Payload sizes
    // leave out the eight bytes of framing (two sync, class, id, two length, two checksum), so a
    // NAV-POSLLH message is 28 + 8 = 36 bytes on the wire.
    expectAll({
        {"sync 1", SYNC_CHAR_1, 0xB5},
        {"sync 2", SYNC_CHAR_2, 0x62},
        {"NAV-POSLLH key", NAV_POSLLH_KEY, 0x0102},
        {"NAV-STATUS key", NAV_STATUS_KEY, 0x0103},
        {"NAV-DOP key", key(Class::NAV, NAV_DOP), 0x0104},
        {"ACK-ACK key", key(Class::ACK, ACK_ACK), 0x0501},
        {"ACK-NAK key", key(Class::ACK, ACK_NAK), 0x0500},
        {"CFG-MSG key", key(Class::CFG, CFG_MSG), 0x0601},
        {"CFG-RATE key", key(Class::CFG, CFG_RATE), 0x0608},
        {"TIM-TP key", key(Class::TIM, TIM_TP), 0x0D01},
        {"NAV-POSLLH payload", NAV_POSLLH_PAYLOAD, 28},
        {"NAV-STATUS payload", NAV_STATUS_PAYLOAD, 16},
        {"NAV-DOP payload", NAV_DOP_PAYLOAD, 18},
        {"TIM-TP payload", TIM_TP_PAYLOAD, 16},
    });
}

}  // namespace
