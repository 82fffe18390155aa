/*
 * Answers reads of the field outputs with fresh counts: transfer() works out which registers a
 * read covers and calls latchSamples() before the inherited exchange() if the outputs are among
 * them. The mode in CTRL_REG3_M decides whether a sample is taken, and a single conversion returns
 * the chip to idle afterwards. The registers are guarded by the inherited mutex, which
 * latchSamples() and gaussPerCount() expect to be held already.
 */
#include "sim/chips/Lsm9ds1MagnetometerChip.h"

#include "sim/world/SensorAxes.h"

namespace sim {

using namespace LSM9DS1Registers;

namespace {

constexpr uint8_t at(MagnetometerRegister r) {
    return LSM9DS1Registers::reg(r);
}

// Sensitivities by FS: ±4, ±8, ±12, ±16 gauss (mgauss per count).
constexpr double kMilligaussPerCount[4] = {0.14, 0.29, 0.43, 0.58};
constexpr double kMicroteslaPerGauss = 100.0;
constexpr uint8_t kPowerOnCtrlReg1M = DO_10HZ;

}  // namespace

Lsm9ds1MagnetometerChip::Lsm9ds1MagnetometerChip(ChipContext context)
    : SpiRegisterChip("LSM9DS1 magnetometer", M_ADDRESS_MASK, at(MagnetometerRegister::WHO_AM_I_M),
                      WHO_AM_I_M_VALUE),
      context(context) {
    resetRegisters();
}

// Leaves the chip powered down, so the outputs stay 0 until CTRL_REG3_M selects a conversion mode.
void Lsm9ds1MagnetometerChip::resetRegisters() {
    registers.fill(0);
    registers[at(MagnetometerRegister::WHO_AM_I_M)] = identity;
    registers[at(MagnetometerRegister::CTRL_REG1_M)] = kPowerOnCtrlReg1M;
    registers[at(MagnetometerRegister::CTRL_REG3_M)] = MD_POWER_DOWN;
}

// The caller holds the mutex. FS_M selects the table entry; at ±4 gauss this is 0.14 / 1000 =
// 0.00014 gauss.
double Lsm9ds1MagnetometerChip::gaussPerCount() const {
    return kMilligaussPerCount[(registers[at(MagnetometerRegister::CTRL_REG2_M)] & FS_M_MASK) >>
                               FS_M_SHIFT] /
           1000.0;
}

// At ±4 gauss one count is 0.00014 × 100 = 0.014 µT.
double Lsm9ds1MagnetometerChip::fieldCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return gaussPerCount() * kMicroteslaPerGauss;
}

bool Lsm9ds1MagnetometerChip::readOnly(uint8_t index) const {
    return index == at(MagnetometerRegister::WHO_AM_I_M) ||
           (index >= at(MagnetometerRegister::STATUS_REG_M) &&
            index <= at(MagnetometerRegister::OUT_Z_H_M)) ||
           index == at(MagnetometerRegister::INT_SRC_M);
}

// Just the SOFT_RST bit matters; a CTRL_REG2_M write that changes the range alone is no reset.
bool Lsm9ds1MagnetometerChip::resetBy(uint8_t index, uint8_t value) const {
    return index == at(MagnetometerRegister::CTRL_REG2_M) && (value & SOFT_RST);
}

void Lsm9ds1MagnetometerChip::latchSamples() {
    const uint8_t mode = registers[at(MagnetometerRegister::CTRL_REG3_M)] & MD_MASK;
    // In the other modes the outputs keep their last sample, including the one a single conversion
    // left behind.
    if (mode != MD_CONTINUOUS && mode != MD_SINGLE) {
        return;
    }
    Vec3 field = fieldError.apply(
        SensorAxes::lsm9ds1MagneticFromBody(context.world().snapshot().magneticField));
    // At ±4 gauss this is 1 / 0.014, about 71.4, so 50 µT becomes about 3571 counts.
    const double countsPerMicrotesla = 1.0 / (gaussPerCount() * kMicroteslaPerGauss);
    const double values[3] = {field.x, field.y, field.z};
    const bool bigEndian = (registers[at(MagnetometerRegister::CTRL_REG4_M)] & BLE_M) != 0;
    for (int axis = 0; axis < 3; ++axis) {
        // Each axis takes two registers, hence the step of 2 from the X output.
        putWord(static_cast<uint8_t>(at(MagnetometerRegister::OUT_X_L_M) + 2 * axis),
                values[axis] * countsPerMicrotesla, bigEndian);
    }
    registers[at(MagnetometerRegister::STATUS_REG_M)] |= ZYXDA;
    // Later reads then return this same sample until CTRL_REG3_M is written again. A reader that
    // fetches the axes in separate transfers therefore still gets one consistent sample.
    if (mode == MD_SINGLE) {
        // One conversion, then idle.
        registers[at(MagnetometerRegister::CTRL_REG3_M)] =
            static_cast<uint8_t>(registers[at(MagnetometerRegister::CTRL_REG3_M)] | MD_POWER_DOWN);
    }
}

void Lsm9ds1MagnetometerChip::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                                       uint32_t speedHz) {
    if (length < 2) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    checkClock(speedHz, kMaxClockHz);
    const uint8_t index = address(tx[0]);
    const bool advance = (tx[0] & MS_FLAG) != 0;
    const bool reading = (tx[0] & READ_FLAG) != 0;
    if (reading) {
        // Without MS the burst stays on its first register. From 0x20 with length 10 it reaches
        // 0x28 when advancing, but otherwise remains at 0x20 and must not start a conversion for
        // registers it never reads.
        const size_t last = advance ? index + length - 2 : index;
        if (index <= at(MagnetometerRegister::OUT_Z_H_M) &&
            last >= at(MagnetometerRegister::OUT_X_L_M)) {
            latchSamples();
        }
    }
    exchange(reading, index, advance, tx, rx, length);
}

}  // namespace sim
