/*
 * Configures a nine-axis motion sensor over SPI and turns its raw counts into m/s², rad/s, °C and
 * microtesla. The magnetometer is reached indirectly: a method gives slave 0 of the chip's I2C
 * master an address, a register and a length, and the fetched bytes turn up later in
 * EXT_SENS_DATA. The methods that use the magnetometer share that one slave and set it up anew
 * each time. The two scale setters store the divisors that update applies, and initialize ends by
 * loading the magnetometer's per-axis factors, so it belongs before the first update.
 */
#include "drivers/common/MPU9250.h"

#include <cstring>

#include "drivers/common/AK8963Registers.h"
#include "drivers/common/BoardMap.h"
#include "drivers/common/MPU9250Registers.h"
#include "drivers/common/SpiRegisters.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kDevice = BoardMap::kMpu9250Spi;
constexpr useconds_t kConfigPauseUs = 100000;
constexpr useconds_t kMagnetometerFetchUs = 10000;  // several I2C master cycles

using namespace MPU9250Registers;
using AK8963Registers::I2C_ADDRESS;
namespace ak8963 = AK8963Registers;

constexpr unsigned int kMagnetometerSampleBytes = 7;  // HXL..HZH and ST2
constexpr unsigned int kSensitivityBytes = 3;

// Factory accelerometer self-test codes: the high three bits of each axis register, the low
// two bits of each axis packed into the fourth register.
constexpr unsigned char XA_TEST_HIGH = 0xE0;
constexpr unsigned char XA_TEST_LOW = 0x30;
constexpr unsigned char YA_TEST_LOW = 0x0C;
constexpr unsigned char ZA_TEST_LOW = 0x03;
constexpr int kTestHighShift = 3;
constexpr int kXaTestLowShift = 4;
constexpr int kYaTestLowShift = 2;
constexpr unsigned int kSelfTestBytes = 4;
constexpr int kLowByte = 0xFF;

// 6 accelerometer, 2 temperature and 6 gyroscope bytes, then the 7 magnetometer bytes: 0x3B
// through 0x4F in one burst.
constexpr unsigned int kSampleBytes = 21;  // ACCEL_XOUT_H .. EXT_SENS_DATA_06

constexpr double kStandardGravity = 9.80665;
constexpr double kRadiansPerDegree = 0.017453277777777776;  // 3.14159 / 180
constexpr float kMagnetometerMicroteslaPerCount = ak8963::kMicroteslaPerCount16Bit;

// The configuration written by initialize, each entry value first, register second, in the
// order the chip needs it: wake and clocks, ranges and filters, then the I2C master, which
// soft-resets the magnetometer and puts it into 16-bit continuous mode 1.
constexpr unsigned char kConfiguration[16][2] = {
    {CLKSEL_AUTO, reg(Register::PWR_MGMT_1)},
    {ALL_AXES_ON, reg(Register::PWR_MGMT_2)},
    {DLPF_CFG_0, reg(Register::CONFIG)},
    {GYRO_FS_SEL_2000DPS, reg(Register::GYRO_CONFIG)},
    {ACCEL_FS_SEL_16G, reg(Register::ACCEL_CONFIG)},
    {ACCEL_FCHOICE_B, reg(Register::ACCEL_CONFIG_2)},
    {(LATCH_INT_EN | INT_ANYRD_2CLEAR), reg(Register::INT_PIN_CFG)},
    {I2C_MST_EN, reg(Register::USER_CTRL)},
    {I2C_MST_CLK_400KHZ, reg(Register::I2C_MST_CTRL)},
    {I2C_ADDRESS, reg(Register::I2C_SLV0_ADDR)},
    {ak8963::reg(ak8963::Register::CNTL2), reg(Register::I2C_SLV0_REG)},
    {ak8963::CNTL2_SRST, reg(Register::I2C_SLV0_DO)},
    {I2C_SLV0_EN | 1, reg(Register::I2C_SLV0_CTRL)},
    {ak8963::reg(ak8963::Register::CNTL1), reg(Register::I2C_SLV0_REG)},
    {(ak8963::CNTL1_BIT | ak8963::MODE_CONTINUOUS_1), reg(Register::I2C_SLV0_DO)},
    {I2C_SLV0_EN | 1, reg(Register::I2C_SLV0_CTRL)},
};

// Two's-complement 16-bit value from its two bytes, without an implementation-defined cast.
int signed16(unsigned char high, unsigned char low) {
    // High 0xFF and low 0xFE give 65534, which is at least 0x8000, so the result is 65534 - 65536
    // = -2.
    int value = (high << 8) | low;
    return value >= 0x8000 ? value - 0x10000 : value;
}

}  // namespace

unsigned char MPU9250::WriteReg(unsigned char reg, unsigned char value) {
    return SpiRegisters::write(kDevice, reg, value);
}

unsigned char MPU9250::ReadReg(unsigned char reg) {
    return SpiRegisters::read(kDevice, reg);
}

void MPU9250::ReadRegs(unsigned char reg, unsigned char* buf, unsigned int count) {
    SpiRegisters::readBurst(kDevice, reg, buf, count);
}

// Succeeds only when both parts answer with their own identity. The magnetometer's identity can't
// be read directly, so the I2C master is switched on first and told to fetch one byte. Slave 0 is
// left pointing at that identity register.
bool MPU9250::probe() {
    unsigned char identity = ReadReg(reg(Register::WHO_AM_I) | SpiRegisters::READ_FLAG);

    WriteReg(reg(Register::USER_CTRL), I2C_MST_EN);
    WriteReg(reg(Register::I2C_MST_CTRL), I2C_MST_CLK_400KHZ);
    WriteReg(reg(Register::I2C_SLV0_ADDR), I2C_ADDRESS | I2C_SLV0_RNW);
    WriteReg(reg(Register::I2C_SLV0_REG), ak8963::reg(ak8963::Register::WIA));
    WriteReg(reg(Register::I2C_SLV0_CTRL), I2C_SLV0_EN | 1);
    // The fetch runs on the chip's own schedule; reading EXT_SENS_DATA_00 without this wait could
    // return a byte from before the request.
    platform::usleep(kMagnetometerFetchUs);
    unsigned char magnetometer = ReadReg(reg(Register::EXT_SENS_DATA_00));

    return identity == WHO_AM_I_VALUE && magnetometer == ak8963::WIA_VALUE;
}

// Blocks for at least 1.6 s, 16 table entries at 100 ms each.
bool MPU9250::initialize() {
    // The table writes the same two range codes again, but through WriteReg, which doesn't touch
    // the divisors. These calls are what set them to 2048 LSB per g and 16.4 LSB per °/s, so a
    // range changed in the table must be changed here too.
    set_acc_scale(ACCEL_FS_SEL_16G);
    set_gyro_scale(GYRO_FS_SEL_2000DPS);
    for (const auto& entry : kConfiguration) {
        WriteReg(entry[1], entry[0]);
        platform::usleep(kConfigPauseUs);
    }
    // Has to follow the table, which turns on the I2C master and brings the magnetometer out of
    // its soft reset.
    calib_mag();
    // The configuration has been written; the chip's own answer is never read back here.
    return true;
}

// The divisor follows the requested code, while the return value follows the register. Code 0x10
// stores 4096 LSB per g and returns 8 once the chip reads back 0x10. Another code is still
// written, cut to its low byte, but leaves the divisor as it was.
int MPU9250::set_acc_scale(int code) {
    WriteReg(reg(Register::ACCEL_CONFIG), static_cast<unsigned char>(code & kLowByte));
    switch (code) {
        case FS_SEL_0:
            acc_lsb_per_g = 16384.0f;
            break;
        case FS_SEL_1:
            acc_lsb_per_g = 8192.0f;
            break;
        case FS_SEL_2:
            acc_lsb_per_g = 4096.0f;
            break;
        case FS_SEL_3:
            acc_lsb_per_g = 2048.0f;
            break;
        default:
            break;
    }
    unsigned char readBack = ReadReg(reg(Register::ACCEL_CONFIG));
    switch (readBack) {
        case FS_SEL_0:
            return 2;
        case FS_SEL_1:
            return 4;
        case FS_SEL_2:
            return 8;
        case FS_SEL_3:
            return 16;
        // With a bit set outside 4:3 the byte matches no case, so the caller gets the raw register
        // value instead of a range in g.
        default:
            return readBack;
    }
}

// Works as set_acc_scale does, for the gyroscope: code 0x18 stores 16.4 LSB per °/s and returns
// 2000 if the chip kept it.
int MPU9250::set_gyro_scale(int code) {
    WriteReg(reg(Register::GYRO_CONFIG), static_cast<unsigned char>(code & kLowByte));
    switch (code) {
        case FS_SEL_0:
            gyro_lsb_per_dps = 131.0f;
            break;
        case FS_SEL_1:
            gyro_lsb_per_dps = 65.5f;
            break;
        case FS_SEL_2:
            gyro_lsb_per_dps = 32.8f;
            break;
        case FS_SEL_3:
            gyro_lsb_per_dps = 16.4f;
            break;
        default:
            break;
    }
    unsigned char readBack = ReadReg(reg(Register::GYRO_CONFIG));
    switch (readBack) {
        case FS_SEL_0:
            return 250;
        case FS_SEL_1:
            return 500;
        case FS_SEL_2:
            return 1000;
        case FS_SEL_3:
            return 2000;
        default:
            return readBack;
    }
}

// Unpacks three five-bit codes into acc_self_test. The range in use is saved first and put back at
// the end, through set_acc_scale so that the divisor returns along with the register.
void MPU9250::calib_acc() {
    unsigned char kept = ReadReg(reg(Register::ACCEL_CONFIG));
    // The factory codes were taken at ±8 g.
    set_acc_scale(FS_SEL_2);

    unsigned char b[kSelfTestBytes] = {0, 0, 0, 0};
    ReadRegs(reg(Register::SELF_TEST_X_ACCEL), b, kSelfTestBytes);
    // With b[0] = 0xA0 and b[3] = 0x20, the high part is 0xA0 >> 3 = 0x14 and the low part 0x20 >>
    // 4 = 2, giving 0x16, or 22.
    acc_self_test[0] =
        ((b[0] & XA_TEST_HIGH) >> kTestHighShift) | ((b[3] & XA_TEST_LOW) >> kXaTestLowShift);
    acc_self_test[1] =
        ((b[1] & XA_TEST_HIGH) >> kTestHighShift) | ((b[3] & YA_TEST_LOW) >> kYaTestLowShift);
    acc_self_test[2] = ((b[2] & XA_TEST_HIGH) >> kTestHighShift) | (b[3] & ZA_TEST_LOW);

    set_acc_scale(kept);
}

void MPU9250::calib_mag() {
    WriteReg(reg(Register::I2C_SLV0_ADDR), I2C_ADDRESS | I2C_SLV0_RNW);
    WriteReg(reg(Register::I2C_SLV0_REG), ak8963::reg(ak8963::Register::ASAX));
    // The enable bit and the byte count share this register: 0x80 | 3 = 0x83. It is written last,
    // once address and register are in place.
    WriteReg(reg(Register::I2C_SLV0_CTRL), I2C_SLV0_EN | kSensitivityBytes);
    platform::usleep(kMagnetometerFetchUs);

    unsigned char asa[kSensitivityBytes] = {0, 0, 0};
    ReadRegs(reg(Register::EXT_SENS_DATA_00), asa, kSensitivityBytes);
    for (unsigned int axis = 0; axis < kSensitivityBytes; ++axis) {
        // Code 128 gives a factor of exactly 1, 176 gives 48 / 256 + 1 = 1.1875, and the full
        // range of codes spans 0.5 to just under 1.5.
        float adjustment = (static_cast<float>(asa[axis]) - 128.0f) / 256.0f + 1.0f;
        mag_sensitivity[axis] = adjustment * kMagnetometerMicroteslaPerCount;
    }
}

void MPU9250::update() {
    // What the master fetches from now on; this burst still holds its latest cycle's bytes.
    WriteReg(reg(Register::I2C_SLV0_ADDR), I2C_ADDRESS | I2C_SLV0_RNW);
    WriteReg(reg(Register::I2C_SLV0_REG), ak8963::reg(ak8963::Register::HXL));
    WriteReg(reg(Register::I2C_SLV0_CTRL), I2C_SLV0_EN | kMagnetometerSampleBytes);

    unsigned char b[kSampleBytes];
    // ReadRegs reports no failure, so zeros stand in for any bytes it doesn't deliver.
    std::memset(b, 0, sizeof b);
    ReadRegs(reg(Register::ACCEL_XOUT_H), b, kSampleBytes);

    // The arithmetic runs in double and is narrowed once at the end. At ±16 g a count of 2048
    // becomes 2048 * 9.80665 / 2048 = 9.80665 m/s².
    const double accScale = static_cast<double>(acc_lsb_per_g);
    ax = static_cast<float>(signed16(b[0], b[1]) * kStandardGravity / accScale);
    ay = static_cast<float>(signed16(b[2], b[3]) * kStandardGravity / accScale);
    az = static_cast<float>(signed16(b[4], b[5]) * kStandardGravity / accScale);

    temperature = static_cast<float>(
        (signed16(b[6], b[7]) - kTemperatureOffset) / kTemperatureSensitivity + kTemperatureOffset);

    // At ±2000 °/s a count of 164 is 10 °/s, or about 0.1745 rad/s.
    const double gyroScale = static_cast<double>(gyro_lsb_per_dps);
    gx = static_cast<float>(signed16(b[8], b[9]) * kRadiansPerDegree / gyroScale);
    gy = static_cast<float>(signed16(b[10], b[11]) * kRadiansPerDegree / gyroScale);
    gz = static_cast<float>(signed16(b[12], b[13]) * kRadiansPerDegree / gyroScale);

    // The AK8963 sends its words low byte first; b[20] is ST2, read only to end the sample.
    mx = static_cast<float>(signed16(b[15], b[14])) * mag_sensitivity[0];
    my = static_cast<float>(signed16(b[17], b[16])) * mag_sensitivity[1];
    mz = static_cast<float>(signed16(b[19], b[18])) * mag_sensitivity[2];
}
