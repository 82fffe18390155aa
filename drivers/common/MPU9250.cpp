#include "drivers/common/MPU9250.h"

#include <cstring>

#include "drivers/common/SpiRegisters.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kDevice = "/dev/spidev0.1";
constexpr useconds_t kConfigPauseUs = 100000;
constexpr useconds_t kMagnetometerFetchUs = 10000;  // several I2C master cycles

// MPU-9250 register map.
constexpr unsigned char SELF_TEST_X_ACCEL = 0x0D;
constexpr unsigned char CONFIG = 0x1A;
constexpr unsigned char GYRO_CONFIG = 0x1B;
constexpr unsigned char ACCEL_CONFIG = 0x1C;
constexpr unsigned char ACCEL_CONFIG_2 = 0x1D;
constexpr unsigned char I2C_MST_CTRL = 0x24;
constexpr unsigned char I2C_SLV0_ADDR = 0x25;
constexpr unsigned char I2C_SLV0_REG = 0x26;
constexpr unsigned char I2C_SLV0_CTRL = 0x27;
constexpr unsigned char INT_PIN_CFG = 0x37;
constexpr unsigned char ACCEL_XOUT_H = 0x3B;
constexpr unsigned char EXT_SENS_DATA_00 = 0x49;
constexpr unsigned char I2C_SLV0_DO = 0x63;
constexpr unsigned char USER_CTRL = 0x6A;
constexpr unsigned char PWR_MGMT_1 = 0x6B;
constexpr unsigned char PWR_MGMT_2 = 0x6C;
constexpr unsigned char WHO_AM_I = 0x75;

constexpr unsigned char WHO_AM_I_MPU9250 = 0x71;

// Register values.
constexpr unsigned char USER_CTRL_I2C_MST_EN = 0x20;
constexpr unsigned char I2C_MST_CLK_400KHZ = 0x0D;
constexpr unsigned char I2C_SLV_EN = 0x80;
constexpr unsigned char I2C_SLV_READ = 0x80;  // in I2C_SLV0_ADDR
constexpr unsigned char PWR_MGMT_1_CLKSEL_AUTO = 0x01;
constexpr unsigned char PWR_MGMT_2_ALL_AXES_ON = 0x00;
constexpr unsigned char CONFIG_DLPF_CFG_0 = 0x00;
constexpr unsigned char GYRO_FS_SEL_2000DPS = 0x18;
constexpr unsigned char ACCEL_FS_SEL_16G = 0x18;
constexpr unsigned char ACCEL_FCHOICE_B_BYPASS = 0x08;
constexpr unsigned char INT_PIN_CFG_LATCH_ANYRD = 0x30;

// Range codes as they stand in ACCEL_CONFIG and GYRO_CONFIG.
constexpr int FS_SEL_0 = 0x00;
constexpr int FS_SEL_1 = 0x08;
constexpr int FS_SEL_2 = 0x10;
constexpr int FS_SEL_3 = 0x18;

// AK8963 register map and values.
constexpr unsigned char AK8963_I2C_ADDR = 0x0C;
constexpr unsigned char AK8963_WIA = 0x00;
constexpr unsigned char AK8963_HXL = 0x03;
constexpr unsigned char AK8963_CNTL1 = 0x0A;
constexpr unsigned char AK8963_CNTL2 = 0x0B;
constexpr unsigned char AK8963_ASAX = 0x10;
constexpr unsigned char AK8963_WIA_VALUE = 0x48;
constexpr unsigned char AK8963_CNTL2_SRST = 0x01;
constexpr unsigned char AK8963_CNTL1_16BIT_CONTINUOUS_1 = 0x12;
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

constexpr unsigned int kSampleBytes = 21;  // ACCEL_XOUT_H .. EXT_SENS_DATA_06

constexpr double kStandardGravity = 9.80665;
constexpr double kRadiansPerDegree = 0.017453277777777776;  // 3.14159 / 180
constexpr double kTemperatureOffset = 21.0;
constexpr double kTemperatureSensitivity = 333.87;
constexpr float kMagnetometerMicroteslaPerCount = 0.15f;

// The configuration written by initialize, each entry value first, register second, in the
// order the chip needs it: wake and clocks, ranges and filters, then the I2C master, which
// soft-resets the magnetometer and puts it into 16-bit continuous mode 1.
constexpr unsigned char kConfiguration[16][2] = {
    {PWR_MGMT_1_CLKSEL_AUTO, PWR_MGMT_1},
    {PWR_MGMT_2_ALL_AXES_ON, PWR_MGMT_2},
    {CONFIG_DLPF_CFG_0, CONFIG},
    {GYRO_FS_SEL_2000DPS, GYRO_CONFIG},
    {ACCEL_FS_SEL_16G, ACCEL_CONFIG},
    {ACCEL_FCHOICE_B_BYPASS, ACCEL_CONFIG_2},
    {INT_PIN_CFG_LATCH_ANYRD, INT_PIN_CFG},
    {USER_CTRL_I2C_MST_EN, USER_CTRL},
    {I2C_MST_CLK_400KHZ, I2C_MST_CTRL},
    {AK8963_I2C_ADDR, I2C_SLV0_ADDR},
    {AK8963_CNTL2, I2C_SLV0_REG},
    {AK8963_CNTL2_SRST, I2C_SLV0_DO},
    {I2C_SLV_EN | 1, I2C_SLV0_CTRL},
    {AK8963_CNTL1, I2C_SLV0_REG},
    {AK8963_CNTL1_16BIT_CONTINUOUS_1, I2C_SLV0_DO},
    {I2C_SLV_EN | 1, I2C_SLV0_CTRL},
};

// Two's-complement 16-bit value from its two bytes, without an implementation-defined cast.
int signed16(unsigned char high, unsigned char low) {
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

bool MPU9250::probe() {
    unsigned char identity = ReadReg(WHO_AM_I | SpiRegisters::READ_FLAG);

    WriteReg(USER_CTRL, USER_CTRL_I2C_MST_EN);
    WriteReg(I2C_MST_CTRL, I2C_MST_CLK_400KHZ);
    WriteReg(I2C_SLV0_ADDR, AK8963_I2C_ADDR | I2C_SLV_READ);
    WriteReg(I2C_SLV0_REG, AK8963_WIA);
    WriteReg(I2C_SLV0_CTRL, I2C_SLV_EN | 1);
    platform::usleep(kMagnetometerFetchUs);
    unsigned char magnetometer = ReadReg(EXT_SENS_DATA_00);

    return identity == WHO_AM_I_MPU9250 && magnetometer == AK8963_WIA_VALUE;
}

bool MPU9250::initialize() {
    set_acc_scale(ACCEL_FS_SEL_16G);
    set_gyro_scale(GYRO_FS_SEL_2000DPS);
    for (const auto& entry : kConfiguration) {
        WriteReg(entry[1], entry[0]);
        platform::usleep(kConfigPauseUs);
    }
    calib_mag();
    // The configuration has been written; the chip's own answer is never read back here.
    return true;
}

int MPU9250::set_acc_scale(int code) {
    WriteReg(ACCEL_CONFIG, static_cast<unsigned char>(code & kLowByte));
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
    unsigned char readBack = ReadReg(ACCEL_CONFIG);
    switch (readBack) {
        case FS_SEL_0:
            return 2;
        case FS_SEL_1:
            return 4;
        case FS_SEL_2:
            return 8;
        case FS_SEL_3:
            return 16;
        default:
            return readBack;
    }
}

int MPU9250::set_gyro_scale(int code) {
    WriteReg(GYRO_CONFIG, static_cast<unsigned char>(code & kLowByte));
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
    unsigned char readBack = ReadReg(GYRO_CONFIG);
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

void MPU9250::calib_acc() {
    unsigned char kept = ReadReg(ACCEL_CONFIG);
    // The factory codes were taken at ±8 g.
    set_acc_scale(FS_SEL_2);

    unsigned char b[kSelfTestBytes] = {0, 0, 0, 0};
    ReadRegs(SELF_TEST_X_ACCEL, b, kSelfTestBytes);
    acc_self_test[0] =
        ((b[0] & XA_TEST_HIGH) >> kTestHighShift) | ((b[3] & XA_TEST_LOW) >> kXaTestLowShift);
    acc_self_test[1] =
        ((b[1] & XA_TEST_HIGH) >> kTestHighShift) | ((b[3] & YA_TEST_LOW) >> kYaTestLowShift);
    acc_self_test[2] = ((b[2] & XA_TEST_HIGH) >> kTestHighShift) | (b[3] & ZA_TEST_LOW);

    set_acc_scale(kept);
}

void MPU9250::calib_mag() {
    WriteReg(I2C_SLV0_ADDR, AK8963_I2C_ADDR | I2C_SLV_READ);
    WriteReg(I2C_SLV0_REG, AK8963_ASAX);
    WriteReg(I2C_SLV0_CTRL, I2C_SLV_EN | kSensitivityBytes);
    platform::usleep(kMagnetometerFetchUs);

    unsigned char asa[kSensitivityBytes] = {0, 0, 0};
    ReadRegs(EXT_SENS_DATA_00, asa, kSensitivityBytes);
    for (unsigned int axis = 0; axis < kSensitivityBytes; ++axis) {
        float adjustment = (static_cast<float>(asa[axis]) - 128.0f) / 256.0f + 1.0f;
        mag_sensitivity[axis] = adjustment * kMagnetometerMicroteslaPerCount;
    }
}

void MPU9250::update() {
    // What the master fetches from now on; this burst still holds its latest cycle's bytes.
    WriteReg(I2C_SLV0_ADDR, AK8963_I2C_ADDR | I2C_SLV_READ);
    WriteReg(I2C_SLV0_REG, AK8963_HXL);
    WriteReg(I2C_SLV0_CTRL, I2C_SLV_EN | kMagnetometerSampleBytes);

    unsigned char b[kSampleBytes];
    std::memset(b, 0, sizeof b);
    ReadRegs(ACCEL_XOUT_H, b, kSampleBytes);

    const double accScale = static_cast<double>(acc_lsb_per_g);
    ax = static_cast<float>(signed16(b[0], b[1]) * kStandardGravity / accScale);
    ay = static_cast<float>(signed16(b[2], b[3]) * kStandardGravity / accScale);
    az = static_cast<float>(signed16(b[4], b[5]) * kStandardGravity / accScale);

    temperature = static_cast<float>(
        (signed16(b[6], b[7]) - kTemperatureOffset) / kTemperatureSensitivity + kTemperatureOffset);

    const double gyroScale = static_cast<double>(gyro_lsb_per_dps);
    gx = static_cast<float>(signed16(b[8], b[9]) * kRadiansPerDegree / gyroScale);
    gy = static_cast<float>(signed16(b[10], b[11]) * kRadiansPerDegree / gyroScale);
    gz = static_cast<float>(signed16(b[12], b[13]) * kRadiansPerDegree / gyroScale);

    // The AK8963 sends its words low byte first; b[20] is ST2, read only to end the sample.
    mx = static_cast<float>(signed16(b[15], b[14])) * mag_sensitivity[0];
    my = static_cast<float>(signed16(b[17], b[16])) * mag_sensitivity[1];
    mz = static_cast<float>(signed16(b[19], b[18])) * mag_sensitivity[2];
}
