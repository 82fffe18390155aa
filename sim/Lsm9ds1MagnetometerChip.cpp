/*
 * Emulates the magnetometer half of an LSM9DS1, with its own registers, mutex and violation list.
 * A transfer decodes the command byte, then reads or writes registers; reading the outputs first
 * takes a new field sample if the operating mode permits one. Unlike the accelerometer and
 * gyroscope half, address advance is requested in each command byte, not by a control register.
 * Private helpers rely on the caller holding the mutex.
 */
#include "sim/Lsm9ds1MagnetometerChip.h"

#include <algorithm>
#include <cmath>

#include "sim/SensorAxes.h"
#include "sim/VirtualBoard.h"

namespace sim {

namespace {

// Sensitivities by FS: ±4, ±8, ±12, ±16 gauss (mgauss per count).
constexpr double kMilligaussPerCount[4] = {0.14, 0.29, 0.43, 0.58};
constexpr double kMicroteslaPerGauss = 100.0;
constexpr uint8_t kPowerOnCtrlReg1M = 0x10;
constexpr uint8_t STATUS_ZYXDA = 0x08;

}  // namespace

Lsm9ds1MagnetometerChip::Lsm9ds1MagnetometerChip(VirtualBoard& board) : board(board) {
    resetRegisters();
}

void Lsm9ds1MagnetometerChip::resetRegisters() {
    // The device comes up powered down, so the outputs read zero until a mode that converts is
    // written to CTRL_REG3_M.
    registers.fill(0);
    registers[WHO_AM_I_M] = identity;
    registers[CTRL_REG1_M] = kPowerOnCtrlReg1M;
    registers[CTRL_REG3_M] = MD_POWER_DOWN;
}

void Lsm9ds1MagnetometerChip::setIdentity(uint8_t whoAmI) {
    std::lock_guard<std::mutex> lock(mutex);
    identity = whoAmI;
    registers[WHO_AM_I_M] = whoAmI;
}

void Lsm9ds1MagnetometerChip::setRegister(uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    registers[index & ADDRESS_MASK] = value;
}

uint8_t Lsm9ds1MagnetometerChip::reg(uint8_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return registers[index & ADDRESS_MASK];
}

double Lsm9ds1MagnetometerChip::gaussPerCount() const {
    // Called with the mutex held. Range code 1 gives 0.29 mgauss, so 0.00029 gauss per count.
    return kMilligaussPerCount[(registers[CTRL_REG2_M] & FS_MASK) >> FS_SHIFT] / 1000.0;
}

double Lsm9ds1MagnetometerChip::fieldCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    // In microtesla, the unit of the simulated field: the ±4 gauss range gives 0.014 µT per count.
    return gaussPerCount() * kMicroteslaPerGauss;
}

std::vector<std::string> Lsm9ds1MagnetometerChip::violations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return protocolViolations;
}

bool Lsm9ds1MagnetometerChip::readOnly(uint8_t index) {
    return index == WHO_AM_I_M || (index >= STATUS_REG_M && index <= OUT_Z_H_M) ||
           index == INT_SRC_M;
}

void Lsm9ds1MagnetometerChip::latchSamples() {
    const uint8_t mode = registers[CTRL_REG3_M] & MD_MASK;
    // In other modes the previous sample and status stay readable.
    if (mode != MD_CONTINUOUS && mode != MD_SINGLE) {
        return;
    }
    Vec3 field = fieldError.apply(
        SensorAxes::lsm9ds1MagneticFromBody(board.world().snapshot().magneticField));
    // At 0.014 µT per count, a field of 50 µT becomes 3571 counts.
    const double countsPerMicrotesla = 1.0 / (gaussPerCount() * kMicroteslaPerGauss);
    const double values[3] = {field.x, field.y, field.z};
    const bool bigEndian = (registers[CTRL_REG4_M] & CTRL_REG4_M_BLE) != 0;
    for (int axis = 0; axis < 3; ++axis) {
        // Clamped before the integer conversion: 600 µT on the ±4 gauss range would be 42857
        // counts and is stored as 32767.
        double counts =
            std::clamp(std::round(values[axis] * countsPerMicrotesla), -32768.0, 32767.0);
        auto word = static_cast<uint16_t>(static_cast<int>(counts) & 0xFFFF);
        auto low = static_cast<uint8_t>(word & 0xFF);
        auto high = static_cast<uint8_t>(word >> 8);
        registers[OUT_X_L_M + 2 * axis] = bigEndian ? high : low;
        registers[OUT_X_L_M + 2 * axis + 1] = bigEndian ? low : high;
    }
    registers[STATUS_REG_M] |= STATUS_ZYXDA;
    if (mode == MD_SINGLE) {
        // One conversion, then idle.
        registers[CTRL_REG3_M] = static_cast<uint8_t>(registers[CTRL_REG3_M] | MD_POWER_DOWN);
    }
}

void Lsm9ds1MagnetometerChip::writeRegister(uint8_t index, uint8_t value) {
    // A rejected byte is recorded and dropped, but the rest of the burst continues.
    if (readOnly(index)) {
        protocolViolations.push_back("LSM9DS1 magnetometer write to read-only register " +
                                     std::to_string(index));
        return;
    }
    // The remaining bits of the value are lost, since the reset reloads the whole register set.
    if (index == CTRL_REG2_M && (value & CTRL_REG2_M_SOFT_RST)) {
        resetRegisters();
        return;
    }
    registers[index] = value;
}

void Lsm9ds1MagnetometerChip::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                                       uint32_t speedHz) {
    if (length < 2) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Excess speed is only recorded; the data still moves.
    if (speedHz > kMaxClockHz) {
        protocolViolations.push_back("LSM9DS1 magnetometer SPI clock too fast: " +
                                     std::to_string(speedHz));
    }
    uint8_t index = tx[0] & ADDRESS_MASK;
    const bool advance = (tx[0] & MS_FLAG) != 0;
    if (tx[0] & READ_FLAG) {
        // Without advance each data byte comes from the same register, so the range is that one
        // register. With advance, seven bytes from OUT_X_L_M end at OUT_Z_H_M. A read of the
        // status register alone takes no new sample.
        const size_t last = advance ? index + length - 2 : index;
        if (index <= OUT_Z_H_M && last >= OUT_X_L_M) {
            latchSamples();
        }
        for (size_t i = 1; i < length; ++i) {
            // Data starts at rx[1]; the byte clocked in during the command is left unwritten.
            rx[i] = registers[index];
            if (advance) {
                index = static_cast<uint8_t>((index + 1) & ADDRESS_MASK);
            }
        }
        return;
    }
    for (size_t i = 1; i < length; ++i) {
        writeRegister(index, tx[i]);
        if (advance) {
            index = static_cast<uint8_t>((index + 1) & ADDRESS_MASK);
        }
    }
}

}  // namespace sim
