/*
 * Produces sensor readings on demand: transfer() decodes the address byte, and when a read touches
 * the output registers, latchSamples() first converts the current World state into counts there.
 * The inherited exchange() then handles the bytes of the transfer. Range, byte order and power
 * state are taken from the register contents at that moment. The conversion helpers take no lock;
 * transfer() and the public count methods hold the inherited mutex around them.
 */
#include "sim/chips/Lsm9ds1AccelGyroChip.h"

#include "sim/world/SensorAxes.h"

namespace sim {

using namespace LSM9DS1Registers;

namespace {

constexpr uint8_t at(AccelGyroRegister r) {
    return LSM9DS1Registers::reg(r);
}

constexpr double kStandardGravity = 9.80665;
// Used to convert the World's rad/s into degrees per second and back.
constexpr double kPi = 3.14159265358979323846;
// Sensitivities by FS_XL: ±2 g, ±16 g, ±4 g, ±8 g (mg per count).
constexpr double kAccelMgPerCount[4] = {0.061, 0.732, 0.122, 0.244};
// By FS_G: ±245 °/s, ±500 °/s, (not available), ±2000 °/s (mdps per count); the reserved
// code is treated as the 245 °/s range.
constexpr double kGyroMdpsPerCount[4] = {8.75, 17.5, 8.75, 70.0};
// The temperature output is 16 counts per °C around 25 °C.
constexpr double kTemperatureCountsPerDegree = 16.0;
constexpr double kTemperatureZero = 25.0;
constexpr uint8_t kPowerOnCtrlReg4 = XYZ_EN;
constexpr uint8_t kPowerOnCtrlReg5Xl = XYZ_EN;

constexpr uint8_t kAddressMask = 0x7F;

}  // namespace

Lsm9ds1AccelGyroChip::Lsm9ds1AccelGyroChip(ChipContext context)
    : SpiRegisterChip("LSM9DS1", kAddressMask, at(AccelGyroRegister::WHO_AM_I), WHO_AM_I_AG_VALUE),
      context(context) {
    // The base constructor has run by now, so identity is available; a virtual call made here
    // resolves to this class's version.
    resetRegisters();
}

// The fill also clears the identity register, so WHO_AM_I has to be restored after it. IF_ADD_INC
// is set again so that bursts advance from the start.
void Lsm9ds1AccelGyroChip::resetRegisters() {
    registers.fill(0);
    registers[at(AccelGyroRegister::WHO_AM_I)] = identity;
    registers[at(AccelGyroRegister::CTRL_REG4)] = kPowerOnCtrlReg4;
    registers[at(AccelGyroRegister::CTRL_REG5_XL)] = kPowerOnCtrlReg5Xl;
    registers[at(AccelGyroRegister::CTRL_REG8)] = IF_ADD_INC;
}

// The caller must hold the mutex. At ±2 g this gives 0.061 / 1000 = 0.000061 g per count.
double Lsm9ds1AccelGyroChip::accelGPerCount() const {
    return kAccelMgPerCount[(registers[at(AccelGyroRegister::CTRL_REG6_XL)] & FS_AG_MASK) >>
                            FS_AG_SHIFT] /
           1000.0;
}

double Lsm9ds1AccelGyroChip::gyroDpsPerCount() const {
    return kGyroMdpsPerCount[(registers[at(AccelGyroRegister::CTRL_REG1_G)] & FS_AG_MASK) >>
                             FS_AG_SHIFT] /
           1000.0;
}

// At ±2 g the result is 0.000061 × 9.80665, about 0.000598 m/s² per count.
double Lsm9ds1AccelGyroChip::accelCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return accelGPerCount() * kStandardGravity;
}

double Lsm9ds1AccelGyroChip::gyroCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return gyroDpsPerCount() * kPi / 180.0;
}

// Two ranges are needed because the writable control registers lie between the gyroscope and
// accelerometer outputs. latchSamples() fills these registers from inside the chip.
bool Lsm9ds1AccelGyroChip::readOnly(uint8_t index) const {
    return index == at(AccelGyroRegister::WHO_AM_I) ||
           (index >= at(AccelGyroRegister::OUT_TEMP_L) &&
            index <= at(AccelGyroRegister::OUT_Z_H_G)) ||
           (index >= at(AccelGyroRegister::STATUS_REG_2) &&
            index <= at(AccelGyroRegister::OUT_Z_H_XL));
}

bool Lsm9ds1AccelGyroChip::resetBy(uint8_t index, uint8_t value) const {
    return index == at(AccelGyroRegister::CTRL_REG8) && (value & SW_RESET);
}

void Lsm9ds1AccelGyroChip::latchSamples() {
    const bool gyroOn = (registers[at(AccelGyroRegister::CTRL_REG1_G)] & ODR_MASK) != 0;
    // With the gyroscope running the accelerometer runs at its rate.
    const bool accelOn = gyroOn || (registers[at(AccelGyroRegister::CTRL_REG6_XL)] & ODR_MASK) != 0;
    // Returning before anything is written is what makes the outputs hold their last values.
    if (!accelOn) {
        return;
    }
    // One snapshot serves all outputs, so acceleration, rate and temperature belong to the same
    // instant.
    WorldState world = context.world().snapshot();
    Vec3 force = accelError.apply(SensorAxes::lsm9ds1AccelGyroFromBody(world.specificForce));
    const bool bigEndian = (registers[at(AccelGyroRegister::CTRL_REG8)] & BLE) != 0;
    const double gPerCount = accelGPerCount();
    // Specific force goes from m/s² to g and then to counts: 9.80665 m/s² at ±2 g is 1 / 0.000061,
    // about 16393.
    putWord(at(AccelGyroRegister::OUT_X_L_XL), force.x / kStandardGravity / gPerCount, bigEndian);
    putWord(at(AccelGyroRegister::OUT_X_L_XL) + 2, force.y / kStandardGravity / gPerCount,
            bigEndian);
    putWord(at(AccelGyroRegister::OUT_X_L_XL) + 4, force.z / kStandardGravity / gPerCount,
            bigEndian);
    // 35 °C gives (35 - 25) × 16 = 160 counts. Temperature is refreshed even when the
    // accelerometer runs alone.
    putWord(at(AccelGyroRegister::OUT_TEMP_L),
            (world.imuTemperatureC - kTemperatureZero) * kTemperatureCountsPerDegree, bigEndian);
    if (gyroOn) {
        Vec3 rate = gyroError.apply(SensorAxes::lsm9ds1AccelGyroFromBody(world.angularRate));
        const double dpsPerCount = gyroDpsPerCount();
        // At ±245 °/s, 1 rad/s is about 57.3 °/s, and divided by 0.00875 that is about 6548
        // counts.
        putWord(at(AccelGyroRegister::OUT_X_L_G), rate.x * 180.0 / kPi / dpsPerCount, bigEndian);
        putWord(at(AccelGyroRegister::OUT_X_L_G) + 2, rate.y * 180.0 / kPi / dpsPerCount,
                bigEndian);
        putWord(at(AccelGyroRegister::OUT_X_L_G) + 4, rate.z * 180.0 / kPi / dpsPerCount,
                bigEndian);
    }
}

void Lsm9ds1AccelGyroChip::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                                    uint32_t speedHz) {
    // Without a data byte after the address there is nothing to exchange, so rx stays untouched
    // and the clock is not checked.
    if (length < 2) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    checkClock(speedHz, kMaxClockHz);
    const uint8_t index = address(tx[0]);
    const bool advance = (registers[at(AccelGyroRegister::CTRL_REG8)] & IF_ADD_INC) != 0;
    const bool reading = (tx[0] & READ_FLAG) != 0;
    if (reading) {
        // The first byte carries the address, so length - 1 data bytes follow: index 0x18 with
        // length 7 ends at 0x1D.
        const size_t last = index + length - 2;
        // Overlap test between the burst and the output block. Latching once before the exchange
        // keeps the bytes of a burst from mixing two samples.
        if (index <= at(AccelGyroRegister::OUT_Z_H_XL) &&
            last >= at(AccelGyroRegister::OUT_TEMP_L)) {
            latchSamples();
        }
    }
    exchange(reading, index, advance, tx, rx, length);
}

}  // namespace sim
