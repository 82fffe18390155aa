/*
 * Emulates the accelerometer and gyroscope half of an LSM9DS1 as a register array behind an SPI
 * transfer. The first byte of a transfer selects direction and register, and the remaining bytes
 * are moved one register at a time. A read that touches the output block first converts the
 * current world state into counts. One mutex guards the registers, the identity and the violation
 * list: the public methods take it, and the private helpers expect it to be held already. Protocol
 * mistakes are collected for later inspection instead of interrupting the transfer.
 */
#include "sim/Lsm9ds1AccelGyroChip.h"

#include <algorithm>
#include <cmath>

#include "sim/SensorAxes.h"
#include "sim/VirtualBoard.h"

namespace sim {

namespace {

constexpr double kStandardGravity = 9.80665;
constexpr double kPi = 3.14159265358979323846;
// Sensitivities by FS_XL: ±2 g, ±16 g, ±4 g, ±8 g (mg per count).
constexpr double kAccelMgPerCount[4] = {0.061, 0.732, 0.122, 0.244};
// By FS_G: ±245 °/s, ±500 °/s, (not available), ±2000 °/s (mdps per count); the reserved
// code is treated as the 245 °/s range.
constexpr double kGyroMdpsPerCount[4] = {8.75, 17.5, 8.75, 70.0};
// The temperature output is 16 counts per °C around 25 °C.
constexpr double kTemperatureCountsPerDegree = 16.0;
constexpr double kTemperatureZero = 25.0;
constexpr uint8_t kPowerOnCtrlReg4 = 0x38;
constexpr uint8_t kPowerOnCtrlReg5Xl = 0x38;

}  // namespace

Lsm9ds1AccelGyroChip::Lsm9ds1AccelGyroChip(VirtualBoard& board) : board(board) {
    resetRegisters();
}

void Lsm9ds1AccelGyroChip::resetRegisters() {
    // Clearing comes first so that the non-zero defaults survive. The identity comes from its own
    // field, so a value given to setIdentity outlasts a software reset.
    registers.fill(0);
    registers[WHO_AM_I] = identity;
    registers[CTRL_REG4] = kPowerOnCtrlReg4;
    registers[CTRL_REG5_XL] = kPowerOnCtrlReg5Xl;
    registers[CTRL_REG8] = CTRL_REG8_IF_ADD_INC;
}

void Lsm9ds1AccelGyroChip::setIdentity(uint8_t whoAmI) {
    std::lock_guard<std::mutex> lock(mutex);
    identity = whoAmI;
    registers[WHO_AM_I] = whoAmI;
}

void Lsm9ds1AccelGyroChip::setRegister(uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    // Goes past the read-only and reset handling of writeRegister. A value placed in an output
    // register lasts only until the next latch overwrites it.
    registers[index & 0x7F] = value;
}

uint8_t Lsm9ds1AccelGyroChip::reg(uint8_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return registers[index & 0x7F];
}

double Lsm9ds1AccelGyroChip::accelGPerCount() const {
    // Takes no lock because accelCount and latchSamples call it with the mutex held. Range code 1
    // gives 0.732 mg, so 0.000732 g per count.
    return kAccelMgPerCount[(registers[CTRL_REG6_XL] & FS_MASK) >> FS_SHIFT] / 1000.0;
}

double Lsm9ds1AccelGyroChip::gyroDpsPerCount() const {
    return kGyroMdpsPerCount[(registers[CTRL_REG1_G] & FS_MASK) >> FS_SHIFT] / 1000.0;
}

double Lsm9ds1AccelGyroChip::accelCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return accelGPerCount() * kStandardGravity;
}

double Lsm9ds1AccelGyroChip::gyroCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return gyroDpsPerCount() * kPi / 180.0;
}

std::vector<std::string> Lsm9ds1AccelGyroChip::violations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return protocolViolations;
}

bool Lsm9ds1AccelGyroChip::readOnly(uint8_t index) {
    return index == WHO_AM_I || (index >= OUT_TEMP_L && index <= OUT_Z_H_G) ||
           (index >= STATUS_REG_2 && index <= OUT_Z_H_XL);
}

void Lsm9ds1AccelGyroChip::putWord(uint8_t at, double counts) {
    // Saturates before the integer conversion, so an overrange reading sticks at full scale
    // instead of wrapping to the opposite sign. A count of -2 becomes 0xFFFE, stored as FE then FF
    // in little-endian order.
    int value = static_cast<int>(std::clamp(std::round(counts), -32768.0, 32767.0));
    auto word = static_cast<uint16_t>(value & 0xFFFF);
    auto low = static_cast<uint8_t>(word & 0xFF);
    auto high = static_cast<uint8_t>(word >> 8);
    const bool bigEndian = (registers[CTRL_REG8] & CTRL_REG8_BLE) != 0;
    registers[at] = bigEndian ? high : low;
    registers[at + 1] = bigEndian ? low : high;
}

void Lsm9ds1AccelGyroChip::latchSamples() {
    const bool gyroOn = (registers[CTRL_REG1_G] & ODR_MASK) != 0;
    // With the gyroscope running the accelerometer runs at its rate.
    const bool accelOn = gyroOn || (registers[CTRL_REG6_XL] & ODR_MASK) != 0;
    // With both sensors off the output registers, temperature included, keep their last contents.
    if (!accelOn) {
        return;
    }
    // One snapshot serves all three quantities, so they describe the same instant.
    WorldState world = board.world().snapshot();
    Vec3 force = accelError.apply(SensorAxes::lsm9ds1AccelGyroFromBody(world.specificForce));
    const double gPerCount = accelGPerCount();
    // From m/s² to g to counts: 9.80665 m/s² at 0.061 mg per count gives 16393.
    putWord(OUT_X_L_XL, force.x / kStandardGravity / gPerCount);
    putWord(OUT_X_L_XL + 2, force.y / kStandardGravity / gPerCount);
    putWord(OUT_X_L_XL + 4, force.z / kStandardGravity / gPerCount);
    putWord(OUT_TEMP_L, (world.imuTemperatureC - kTemperatureZero) * kTemperatureCountsPerDegree);
    if (gyroOn) {
        Vec3 rate = gyroError.apply(SensorAxes::lsm9ds1AccelGyroFromBody(world.angularRate));
        const double dpsPerCount = gyroDpsPerCount();
        putWord(OUT_X_L_G, rate.x * 180.0 / kPi / dpsPerCount);
        putWord(OUT_X_L_G + 2, rate.y * 180.0 / kPi / dpsPerCount);
        putWord(OUT_X_L_G + 4, rate.z * 180.0 / kPi / dpsPerCount);
    }
}

void Lsm9ds1AccelGyroChip::writeRegister(uint8_t index, uint8_t value) {
    if (readOnly(index)) {
        protocolViolations.push_back("LSM9DS1 write to read-only register " +
                                     std::to_string(index));
        return;
    }
    // A reset discards the other bits of the written value, and later bytes of the same burst land
    // on the fresh defaults.
    if (index == CTRL_REG8 && (value & CTRL_REG8_SW_RESET)) {
        resetRegisters();
        return;
    }
    registers[index] = value;
}

void Lsm9ds1AccelGyroChip::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                                    uint32_t speedHz) {
    // Needs the address byte and at least one data byte; anything shorter leaves rx untouched.
    if (length < 2) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (speedHz > kMaxClockHz) {
        protocolViolations.push_back("LSM9DS1 SPI clock too fast: " + std::to_string(speedHz));
    }
    uint8_t index = tx[0] & 0x7F;
    // Decided once per transfer, so a burst that rewrites CTRL_REG8 keeps its own addressing to
    // the end.
    const bool advance = (registers[CTRL_REG8] & CTRL_REG8_IF_ADD_INC) != 0;
    if (tx[0] & READ_FLAG) {
        // Seven bytes starting at register 0x18 carry six data bytes and end at 0x1D. Latching
        // once before the copy keeps the bytes of a burst from mixing two samples.
        const size_t last = index + length - 2;
        if (index <= OUT_Z_H_XL && last >= OUT_TEMP_L) {
            latchSamples();
        }
        for (size_t i = 1; i < length; ++i) {
            rx[i] = registers[index];
            if (advance) {
                index = static_cast<uint8_t>((index + 1) & 0x7F);
            }
        }
        return;
    }
    for (size_t i = 1; i < length; ++i) {
        writeRegister(index, tx[i]);
        if (advance) {
            index = static_cast<uint8_t>((index + 1) & 0x7F);
        }
    }
}

}  // namespace sim
