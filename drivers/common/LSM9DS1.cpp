/*
 * Configures an inertial sensor made of two parts, accelerometer/gyroscope and magnetometer, each
 * behind its own SPI device, and turns its raw counts into physical units. initialize writes the
 * control registers and then sets the three ranges, each of which also stores the factor that
 * update later multiplies by, so it has to run before update. update reads the outputs in bursts,
 * scales them and ends with rotate, which brings both parts into the delivered axes. Every
 * register access names the device of the part it is meant for.
 */
#include "drivers/common/LSM9DS1.h"

#include <cstring>

#include "drivers/common/BoardMap.h"
#include "drivers/common/LSM9DS1Registers.h"
#include "drivers/common/SpiRegisters.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kAccelGyroDevice = BoardMap::kLsm9ds1AccelGyroSpi;
constexpr const char* kMagnetometerDevice = BoardMap::kLsm9ds1MagnetometerSpi;
constexpr useconds_t kConfigPauseUs = 200;

using namespace LSM9DS1Registers;

// Register values written by initialize.
constexpr unsigned char CTRL_REG4_XYZ_G_ON = XYZ_EN;
constexpr unsigned char CTRL_REG1_G_952HZ_2000DPS = ODR_952HZ | FS_G_2000DPS;
constexpr unsigned char CTRL_REG5_XL_XYZ_ON = XYZ_EN;
constexpr unsigned char CTRL_REG6_XL_952HZ_16G = ODR_952HZ | FS_XL_16G | BW_XL_400HZ;
constexpr unsigned char CTRL_REG1_M_TEMP_COMP_HIGH_80HZ = TEMP_COMP | OM_XY_HIGH | DO_80HZ;
constexpr unsigned char CTRL_REG2_M_16GAUSS = FS_M_16GAUSS;
constexpr unsigned char CTRL_REG3_M_CONTINUOUS = MD_CONTINUOUS;
constexpr unsigned char CTRL_REG4_M_OMZ_HIGH = OMZ_HIGH;
constexpr unsigned char CTRL_REG5_M_CONTINUOUS_UPDATE = BDU_CONTINUOUS;

// What a range change keeps of each register.
constexpr unsigned char FS_G_MASK_KEEP = 0xE3;
// Clears bits 4 and 3 and keeps the rest, so the data rate and bandwidth set by initialize survive
// a range change.
constexpr unsigned char FS_XL_MASK_KEEP = 0xE7;
constexpr unsigned char FS_M_MASK_KEEP = 0x0C;

constexpr double kStandardGravity = 9.80665;
constexpr double kRadiansPerDegree = 0.017453277777777776;  // 3.14159 / 180
constexpr double kTemperatureLsbPerDegree = 256.0;
constexpr double kTemperatureOffset = 25.0;
constexpr float kMicroteslaPerGauss = 100.0f;

// Joins two register bytes into a two's complement value: 0xFF and 0xFE give 65534, which is at
// least 0x8000 and so becomes 65534 - 65536 = -2.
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

// Reads count consecutive registers from reg on into buf, which must have room for them.
void LSM9DS1::ReadRegs(const char* device, unsigned char reg, unsigned char* buf,
                       unsigned int count) {
    // The part is told by the text of the path, not by the pointer, so an equal string held
    // elsewhere works too.
    if (std::strcmp(device, kMagnetometerDevice) == 0) {
        // The magnetometer part advances during a burst only when asked to; the
        // accelerometer/gyroscope part does so by itself.
        reg |= MS_FLAG;
    }
    SpiRegisters::readBurst(device, reg, buf, count);
}

// Only reads, so it can be called before initialize without changing any setting. Both parts must
// answer with their own identity.
bool LSM9DS1::probe() {
    // Both identities are read whatever the first one says.
    unsigned char accelGyro = ReadReg(kAccelGyroDevice, reg(AccelGyroRegister::WHO_AM_I));
    unsigned char magnetometer =
        ReadReg(kMagnetometerDevice, reg(MagnetometerRegister::WHO_AM_I_M));
    return accelGyro == WHO_AM_I_AG_VALUE && magnetometer == WHO_AM_I_M_VALUE;
}

// Sets up both parts without asking whether they are there; that question is left to probe.
bool LSM9DS1::initialize() {
    WriteReg(kAccelGyroDevice, reg(AccelGyroRegister::CTRL_REG4), CTRL_REG4_XYZ_G_ON);
    WriteReg(kAccelGyroDevice, reg(AccelGyroRegister::CTRL_REG1_G), CTRL_REG1_G_952HZ_2000DPS);
    platform::usleep(kConfigPauseUs);
    WriteReg(kAccelGyroDevice, reg(AccelGyroRegister::CTRL_REG5_XL), CTRL_REG5_XL_XYZ_ON);
    WriteReg(kAccelGyroDevice, reg(AccelGyroRegister::CTRL_REG6_XL), CTRL_REG6_XL_952HZ_16G);
    platform::usleep(kConfigPauseUs);
    WriteReg(kMagnetometerDevice, reg(MagnetometerRegister::CTRL_REG1_M),
             CTRL_REG1_M_TEMP_COMP_HIGH_80HZ);
    WriteReg(kMagnetometerDevice, reg(MagnetometerRegister::CTRL_REG2_M), CTRL_REG2_M_16GAUSS);
    WriteReg(kMagnetometerDevice, reg(MagnetometerRegister::CTRL_REG3_M), CTRL_REG3_M_CONTINUOUS);
    WriteReg(kMagnetometerDevice, reg(MagnetometerRegister::CTRL_REG4_M), CTRL_REG4_M_OMZ_HIGH);
    WriteReg(kMagnetometerDevice, reg(MagnetometerRegister::CTRL_REG5_M),
             CTRL_REG5_M_CONTINUOUS_UPDATE);
    platform::usleep(kConfigPauseUs);

    // The registers already hold these ranges; what the calls add is the scale factor matching
    // each one, without which update would have no right factor to multiply by.
    set_gyro_scale(FS_G_2000DPS);
    set_acc_scale(FS_XL_16G);
    set_mag_scale(FS_M_16GAUSS);
    return true;
}

// Changes the range in the register and the factor in memory together, since counts read under one
// range mean nothing under another's factor. The code is ORed in unshifted, so it must be one of
// the FS_G_ values, already in its bit position.
void LSM9DS1::set_gyro_scale(int code) {
    unsigned char kept =
        ReadReg(kAccelGyroDevice, reg(AccelGyroRegister::CTRL_REG1_G)) & FS_G_MASK_KEEP;
    WriteReg(kAccelGyroDevice, reg(AccelGyroRegister::CTRL_REG1_G),
             static_cast<unsigned char>(kept | code));
    switch (code) {
        case FS_G_245DPS:
            gyro_dps_per_lsb = 0.00875f;
            break;
        case FS_G_500DPS:
            gyro_dps_per_lsb = 0.0175f;
            break;
        case FS_G_2000DPS:
            // At this range 1000 counts are 70 degrees per second, which update turns into about
            // 1.22 rad/s.
            gyro_dps_per_lsb = 0.07f;
            break;
        default:
            break;
    }
}

// Works as set_gyro_scale does, with the FS_XL_ codes; the register also holds the data rate and
// bandwidth, hence the read before the write.
void LSM9DS1::set_acc_scale(int code) {
    unsigned char kept =
        ReadReg(kAccelGyroDevice, reg(AccelGyroRegister::CTRL_REG6_XL)) & FS_XL_MASK_KEEP;
    WriteReg(kAccelGyroDevice, reg(AccelGyroRegister::CTRL_REG6_XL),
             static_cast<unsigned char>(kept | code));
    switch (code) {
        case FS_XL_2G:
            acc_g_per_lsb = 0.000061f;
            break;
        case FS_XL_16G:
            // Three times the 8 g step, not twice, so the factors are listed one by one rather
            // than worked out from the range.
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

// The same pairing of register and factor for the magnetometer part, with the FS_M_ codes and the
// other SPI device.
void LSM9DS1::set_mag_scale(int code) {
    unsigned char kept =
        ReadReg(kMagnetometerDevice, reg(MagnetometerRegister::CTRL_REG2_M)) & FS_M_MASK_KEEP;
    WriteReg(kMagnetometerDevice, reg(MagnetometerRegister::CTRL_REG2_M),
             static_cast<unsigned char>(kept | code));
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
            // 500 counts are 0.29 gauss, delivered by update as 29 µT.
            mag_gauss_per_lsb = 0.00058f;
            break;
        default:
            break;
    }
}

// Refreshes all the readings in four separate bursts, so the values of one update lie slightly
// apart in time. The buffer is reused, and each burst must be converted before the next overwrites
// it.
void LSM9DS1::update() {
    unsigned char b[6] = {0, 0, 0, 0, 0, 0};

    ReadRegs(kAccelGyroDevice, reg(AccelGyroRegister::OUT_TEMP_L), b, 2);
    temperature =
        static_cast<float>(signed16(b[1], b[0]) / kTemperatureLsbPerDegree + kTemperatureOffset);

    // Six bytes hold X, Y and Z in turn, low byte first, so b[1] and b[0] make up X, b[3] and b[2]
    // Y, b[5] and b[4] Z.
    ReadRegs(kAccelGyroDevice, reg(AccelGyroRegister::OUT_X_L_XL), b, 6);
    // Counts to g to m/s²: at the 16 g range 1366 counts are just under 1 g, about 9.81 m/s².
    ax = static_cast<float>(static_cast<float>(signed16(b[1], b[0])) * acc_g_per_lsb *
                            kStandardGravity);
    ay = static_cast<float>(static_cast<float>(signed16(b[3], b[2])) * acc_g_per_lsb *
                            kStandardGravity);
    az = static_cast<float>(static_cast<float>(signed16(b[5], b[4])) * acc_g_per_lsb *
                            kStandardGravity);

    ReadRegs(kAccelGyroDevice, reg(AccelGyroRegister::OUT_X_L_G), b, 6);
    gx = static_cast<float>(static_cast<float>(signed16(b[1], b[0])) * gyro_dps_per_lsb *
                            kRadiansPerDegree);
    gy = static_cast<float>(static_cast<float>(signed16(b[3], b[2])) * gyro_dps_per_lsb *
                            kRadiansPerDegree);
    gz = static_cast<float>(static_cast<float>(signed16(b[5], b[4])) * gyro_dps_per_lsb *
                            kRadiansPerDegree);

    // The same byte layout from the other device; ReadRegs recognises its path and adds the flag
    // that makes the burst advance.
    ReadRegs(kMagnetometerDevice, reg(MagnetometerRegister::OUT_X_L_M), b, 6);
    mx = static_cast<float>(signed16(b[1], b[0])) * mag_gauss_per_lsb * kMicroteslaPerGauss;
    my = static_cast<float>(signed16(b[3], b[2])) * mag_gauss_per_lsb * kMicroteslaPerGauss;
    mz = static_cast<float>(signed16(b[5], b[4])) * mag_gauss_per_lsb * kMicroteslaPerGauss;

    // Must come last and once per update: it works in place on the fresh values, and a second call
    // would undo the first.
    rotate();
}

// Accelerometer and gyroscope swap X and Y and negate both, keeping Z; the magnetometer keeps X
// and negates Y and Z. A reading of (1, 2, 3) becomes (-2, -1, 3) from the former and (1, -2, -3)
// from the latter.
void LSM9DS1::rotate() {
    // Holds the old X, which the next line overwrites before the new Y is made from it.
    float x = ax;
    ax = -ay;
    ay = -x;

    x = gx;
    gx = -gy;
    gy = -x;

    my = -my;
    mz = -mz;
}
