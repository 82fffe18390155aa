#include "drivers/common/LSM9DS1.h"

#include <cstring>

#include "drivers/common/SpiRegisters.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kAccelGyroDevice = "/dev/spidev0.3";
constexpr const char* kMagnetometerDevice = "/dev/spidev0.2";
// The magnetometer part advances its register address during a burst only when asked to;
// the accelerometer/gyroscope part does so by itself.
constexpr unsigned char MS_AUTO_INCREMENT = 0x40;
constexpr useconds_t kConfigPauseUs = 200;

// Accelerometer/gyroscope registers.
constexpr unsigned char WHO_AM_I = 0x0F;
constexpr unsigned char CTRL_REG1_G = 0x10;
constexpr unsigned char OUT_TEMP_L = 0x15;
constexpr unsigned char OUT_X_L_G = 0x18;
constexpr unsigned char CTRL_REG4 = 0x1E;
constexpr unsigned char CTRL_REG5_XL = 0x1F;
constexpr unsigned char CTRL_REG6_XL = 0x20;
constexpr unsigned char OUT_X_L_XL = 0x28;
constexpr unsigned char WHO_AM_I_AG_VALUE = 0x68;

// Magnetometer registers.
constexpr unsigned char WHO_AM_I_M = 0x0F;
constexpr unsigned char CTRL_REG1_M = 0x20;
constexpr unsigned char CTRL_REG2_M = 0x21;
constexpr unsigned char CTRL_REG3_M = 0x22;
constexpr unsigned char CTRL_REG4_M = 0x23;
constexpr unsigned char CTRL_REG5_M = 0x24;
constexpr unsigned char OUT_X_L_M = 0x28;
constexpr unsigned char WHO_AM_I_M_VALUE = 0x3D;

// Register values written by initialize.
constexpr unsigned char CTRL_REG4_XYZ_G_ON = 0x38;
constexpr unsigned char CTRL_REG1_G_952HZ_2000DPS = 0xD8;
constexpr unsigned char CTRL_REG5_XL_XYZ_ON = 0x38;
constexpr unsigned char CTRL_REG6_XL_952HZ_16G = 0xC8;
constexpr unsigned char CTRL_REG1_M_TEMP_COMP_HIGH_80HZ = 0xDC;
constexpr unsigned char CTRL_REG2_M_16GAUSS = 0x60;
constexpr unsigned char CTRL_REG3_M_CONTINUOUS = 0x00;
constexpr unsigned char CTRL_REG4_M_OMZ_HIGH = 0x08;
constexpr unsigned char CTRL_REG5_M_CONTINUOUS_UPDATE = 0x00;

// Range fields, in place in their registers.
constexpr unsigned char FS_G_MASK_KEEP = 0xE3;
constexpr int FS_G_245DPS = 0x00;
constexpr int FS_G_500DPS = 0x08;
constexpr int FS_G_2000DPS = 0x18;
constexpr unsigned char FS_XL_MASK_KEEP = 0xE7;
constexpr int FS_XL_2G = 0x00;
constexpr int FS_XL_16G = 0x08;
constexpr int FS_XL_4G = 0x10;
constexpr int FS_XL_8G = 0x18;
constexpr unsigned char FS_M_MASK_KEEP = 0x0C;
constexpr int FS_M_4GAUSS = 0x00;
constexpr int FS_M_8GAUSS = 0x20;
constexpr int FS_M_12GAUSS = 0x40;
constexpr int FS_M_16GAUSS = 0x60;

constexpr double kStandardGravity = 9.80665;
constexpr double kRadiansPerDegree = 0.017453277777777776;  // 3.14159 / 180
constexpr double kTemperatureLsbPerDegree = 256.0;
constexpr double kTemperatureOffset = 25.0;
constexpr float kMicroteslaPerGauss = 100.0f;

int signed16(unsigned char high, unsigned char low) {
    int value = (high << 8) | low;
    return value >= 0x8000 ? value - 0x10000 : value;
}

}  // namespace

unsigned char LSM9DS1::WriteReg(const char* device, unsigned char reg, unsigned char value) {
    return SpiRegisters::write(device, reg, value);
}

unsigned char LSM9DS1::ReadReg(const char* device, unsigned char reg) {
    return SpiRegisters::read(device, reg);
}

void LSM9DS1::ReadRegs(const char* device, unsigned char reg, unsigned char* buf,
                       unsigned int count) {
    if (std::strcmp(device, kMagnetometerDevice) == 0) {
        reg |= MS_AUTO_INCREMENT;
    }
    SpiRegisters::readBurst(device, reg, buf, count);
}

bool LSM9DS1::probe() {
    // Both identities are read whatever the first one says.
    unsigned char accelGyro = ReadReg(kAccelGyroDevice, WHO_AM_I);
    unsigned char magnetometer = ReadReg(kMagnetometerDevice, WHO_AM_I_M);
    return accelGyro == WHO_AM_I_AG_VALUE && magnetometer == WHO_AM_I_M_VALUE;
}

bool LSM9DS1::initialize() {
    WriteReg(kAccelGyroDevice, CTRL_REG4, CTRL_REG4_XYZ_G_ON);
    WriteReg(kAccelGyroDevice, CTRL_REG1_G, CTRL_REG1_G_952HZ_2000DPS);
    platform::usleep(kConfigPauseUs);
    WriteReg(kAccelGyroDevice, CTRL_REG5_XL, CTRL_REG5_XL_XYZ_ON);
    WriteReg(kAccelGyroDevice, CTRL_REG6_XL, CTRL_REG6_XL_952HZ_16G);
    platform::usleep(kConfigPauseUs);
    WriteReg(kMagnetometerDevice, CTRL_REG1_M, CTRL_REG1_M_TEMP_COMP_HIGH_80HZ);
    WriteReg(kMagnetometerDevice, CTRL_REG2_M, CTRL_REG2_M_16GAUSS);
    WriteReg(kMagnetometerDevice, CTRL_REG3_M, CTRL_REG3_M_CONTINUOUS);
    WriteReg(kMagnetometerDevice, CTRL_REG4_M, CTRL_REG4_M_OMZ_HIGH);
    WriteReg(kMagnetometerDevice, CTRL_REG5_M, CTRL_REG5_M_CONTINUOUS_UPDATE);
    platform::usleep(kConfigPauseUs);

    set_gyro_scale(FS_G_2000DPS);
    set_acc_scale(FS_XL_16G);
    set_mag_scale(FS_M_16GAUSS);
    return true;
}

void LSM9DS1::set_gyro_scale(int code) {
    unsigned char kept = ReadReg(kAccelGyroDevice, CTRL_REG1_G) & FS_G_MASK_KEEP;
    WriteReg(kAccelGyroDevice, CTRL_REG1_G, static_cast<unsigned char>(kept | code));
    switch (code) {
        case FS_G_245DPS:
            gyro_dps_per_lsb = 0.00875f;
            break;
        case FS_G_500DPS:
            gyro_dps_per_lsb = 0.0175f;
            break;
        case FS_G_2000DPS:
            gyro_dps_per_lsb = 0.07f;
            break;
        default:
            break;
    }
}

void LSM9DS1::set_acc_scale(int code) {
    unsigned char kept = ReadReg(kAccelGyroDevice, CTRL_REG6_XL) & FS_XL_MASK_KEEP;
    WriteReg(kAccelGyroDevice, CTRL_REG6_XL, static_cast<unsigned char>(kept | code));
    switch (code) {
        case FS_XL_2G:
            acc_g_per_lsb = 0.000061f;
            break;
        case FS_XL_16G:
            acc_g_per_lsb = 0.000732f;
            break;
        case FS_XL_4G:
            acc_g_per_lsb = 0.000122f;
            break;
        case FS_XL_8G:
            acc_g_per_lsb = 0.000244f;
            break;
        default:
            break;
    }
}

void LSM9DS1::set_mag_scale(int code) {
    unsigned char kept = ReadReg(kMagnetometerDevice, CTRL_REG2_M) & FS_M_MASK_KEEP;
    WriteReg(kMagnetometerDevice, CTRL_REG2_M, static_cast<unsigned char>(kept | code));
    switch (code) {
        case FS_M_4GAUSS:
            mag_gauss_per_lsb = 0.00014f;
            break;
        case FS_M_8GAUSS:
            mag_gauss_per_lsb = 0.00029f;
            break;
        case FS_M_12GAUSS:
            mag_gauss_per_lsb = 0.00043f;
            break;
        case FS_M_16GAUSS:
            mag_gauss_per_lsb = 0.00058f;
            break;
        default:
            break;
    }
}

void LSM9DS1::update() {
    unsigned char b[6] = {0, 0, 0, 0, 0, 0};

    ReadRegs(kAccelGyroDevice, OUT_TEMP_L, b, 2);
    temperature =
        static_cast<float>(signed16(b[1], b[0]) / kTemperatureLsbPerDegree + kTemperatureOffset);

    ReadRegs(kAccelGyroDevice, OUT_X_L_XL, b, 6);
    ax = static_cast<float>(static_cast<float>(signed16(b[1], b[0])) * acc_g_per_lsb *
                            kStandardGravity);
    ay = static_cast<float>(static_cast<float>(signed16(b[3], b[2])) * acc_g_per_lsb *
                            kStandardGravity);
    az = static_cast<float>(static_cast<float>(signed16(b[5], b[4])) * acc_g_per_lsb *
                            kStandardGravity);

    ReadRegs(kAccelGyroDevice, OUT_X_L_G, b, 6);
    gx = static_cast<float>(static_cast<float>(signed16(b[1], b[0])) * gyro_dps_per_lsb *
                            kRadiansPerDegree);
    gy = static_cast<float>(static_cast<float>(signed16(b[3], b[2])) * gyro_dps_per_lsb *
                            kRadiansPerDegree);
    gz = static_cast<float>(static_cast<float>(signed16(b[5], b[4])) * gyro_dps_per_lsb *
                            kRadiansPerDegree);

    ReadRegs(kMagnetometerDevice, OUT_X_L_M, b, 6);
    mx = static_cast<float>(signed16(b[1], b[0])) * mag_gauss_per_lsb * kMicroteslaPerGauss;
    my = static_cast<float>(signed16(b[3], b[2])) * mag_gauss_per_lsb * kMicroteslaPerGauss;
    mz = static_cast<float>(signed16(b[5], b[4])) * mag_gauss_per_lsb * kMicroteslaPerGauss;

    rotate();
}

void LSM9DS1::rotate() {
    float x = ax;
    ax = -ay;
    ay = -x;

    x = gx;
    gx = -gy;
    gy = -x;

    my = -my;
    mz = -mz;
}
