/*
 * Combines on-demand motion samples with an emulated auxiliary I2C master. transfer() first runs a
 * master cycle if the board clock has entered a new master period, then latches samples if the
 * read covers the outputs, and finally lets the inherited exchange() handle the bytes.
 * runMasterCycle() passes slave 0's programming to a device registered with attachAuxiliary() and
 * stores what it reads in the EXT_SENS_DATA registers. The inherited mutex is held throughout,
 * including during calls into the auxiliary device.
 */
#include "sim/chips/Mpu9250Chip.h"

#include <algorithm>

#include "sim/world/SensorAxes.h"

namespace sim {

using namespace MPU9250Registers;

namespace {

constexpr uint8_t at(Register r) {
    return MPU9250Registers::reg(r);
}

constexpr double kStandardGravity = 9.80665;
constexpr double kPi = 3.14159265358979323846;

constexpr uint8_t kAddressMask = 0x7F;
// The sensor outputs are big-endian, high byte first.
constexpr bool kBigEndian = true;
// Every burst advances the address.
constexpr bool kAdvance = true;

}  // namespace

Mpu9250Chip::Mpu9250Chip(ChipContext context)
    : SpiRegisterChip("MPU-9250", kAddressMask, at(Register::WHO_AM_I), WHO_AM_I_VALUE),
      context(context) {
    resetRegisters();
}

// Codes and identity are put back after the fill, which would otherwise erase them.
void Mpu9250Chip::resetRegisters() {
    // The factory self-test codes survive a reset.
    std::array<uint8_t, 4> selfTest;
    std::copy_n(registers.begin() + at(Register::SELF_TEST_X_ACCEL), 4, selfTest.begin());
    registers.fill(0);
    std::copy_n(selfTest.begin(), 4, registers.begin() + at(Register::SELF_TEST_X_ACCEL));
    registers[at(Register::PWR_MGMT_1)] = PWR_MGMT_1_POWER_ON;
    registers[at(Register::WHO_AM_I)] = identity;
}

// The chip keeps shared ownership of the device. Attaching a second device at the same address
// replaces the first.
void Mpu9250Chip::attachAuxiliary(uint8_t address, std::shared_ptr<I2cDevice> device) {
    std::lock_guard<std::mutex> lock(mutex);
    auxiliary[address] = std::move(device);
}

// Inverts the table's counts per g: at 16384 counts per g, one count is 9.80665 / 16384, about
// 0.0006 m/s².
double Mpu9250Chip::accelCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return kStandardGravity /
           kAccelLsbPerG[(registers[at(Register::ACCEL_CONFIG)] & FS_SEL_MASK) >> FS_SEL_SHIFT];
}

double Mpu9250Chip::gyroCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return kPi / 180.0 /
           kGyroLsbPerDps[(registers[at(Register::GYRO_CONFIG)] & FS_SEL_MASK) >> FS_SEL_SHIFT];
}

// The range runs from the motion outputs through the external sensor data. These registers are
// filled by latchSamples() and runMasterCycle(), which write to the array directly.
bool Mpu9250Chip::readOnly(uint8_t index) const {
    return index == at(Register::I2C_MST_STATUS) || index == at(Register::INT_STATUS) ||
           (index >= at(Register::ACCEL_XOUT_H) && index <= at(Register::EXT_SENS_DATA_23)) ||
           index == at(Register::WHO_AM_I);
}

bool Mpu9250Chip::resetBy(uint8_t index, uint8_t value) const {
    return index == at(Register::PWR_MGMT_1) && (value & H_RESET);
}

void Mpu9250Chip::latchSamples() {
    // One snapshot for all axes and the temperature keeps a burst consistent in time.
    WorldState world = context.world().snapshot();
    Vec3 force = accelError.apply(SensorAxes::mpu9250FromBody(world.specificForce));
    Vec3 rate = gyroError.apply(SensorAxes::mpu9250FromBody(world.angularRate));
    const double accLsb =
        kAccelLsbPerG[(registers[at(Register::ACCEL_CONFIG)] & FS_SEL_MASK) >> FS_SEL_SHIFT];
    const double gyroLsb =
        kGyroLsbPerDps[(registers[at(Register::GYRO_CONFIG)] & FS_SEL_MASK) >> FS_SEL_SHIFT];
    const double accel[3] = {force.x, force.y, force.z};
    const double gyro[3] = {rate.x, rate.y, rate.z};
    for (int axis = 0; axis < 3; ++axis) {
        // At 16384 counts per g, half of standard gravity gives 8192.
        putWord(static_cast<uint8_t>(at(Register::ACCEL_XOUT_H) + 2 * axis),
                accel[axis] / kStandardGravity * accLsb, kBigEndian);
        putWord(static_cast<uint8_t>(at(Register::GYRO_XOUT_H) + 2 * axis),
                gyro[axis] * 180.0 / kPi * gyroLsb, kBigEndian);
    }
    // The offset serves twice, as the reference temperature and as the count there: when
    // imuTemperatureC equals kTemperatureOffset, the product vanishes and the word is the offset
    // itself.
    putWord(
        at(Register::TEMP_OUT_H),
        (world.imuTemperatureC - kTemperatureOffset) * kTemperatureSensitivity + kTemperatureOffset,
        kBigEndian);
}

void Mpu9250Chip::runMasterCycle() {
    // Both the master and slave 0 must be enabled. Otherwise the external data and the NACK flag
    // stay as they were.
    if (!(registers[at(Register::USER_CTRL)] & I2C_MST_EN) ||
        !(registers[at(Register::I2C_SLV0_CTRL)] & I2C_SLV0_EN)) {
        return;
    }
    const size_t length = registers[at(Register::I2C_SLV0_CTRL)] & I2C_SLV0_LENG;
    if (length == 0) {
        return;
    }
    // The mask strips the read/write bit, which is tested separately below.
    const uint8_t address = registers[at(Register::I2C_SLV0_ADDR)] & I2C_ID_MASK;
    const uint8_t target = registers[at(Register::I2C_SLV0_REG)];
    auto found = auxiliary.find(address);
    std::shared_ptr<I2cDevice> device = found == auxiliary.end() ? nullptr : found->second;
    bool acknowledged = false;
    if (device != nullptr) {
        if (registers[at(Register::I2C_SLV0_ADDR)] & I2C_SLV0_RNW) {
            // The length field's mask is also its largest value, so the buffer holds any length
            // that can be programmed.
            uint8_t fetched[I2C_SLV0_LENG] = {};
            // The one-byte write sets the device's register pointer, and the read continues from
            // there. With an Ak8963Chip attached, 7 bytes from HXL end with ST2, which frees its
            // next sample.
            acknowledged = device->write(&target, 1) && device->read(fetched, length);
            // A failed read leaves the previous external data in place.
            if (acknowledged) {
                std::copy_n(fetched, length, registers.begin() + at(Register::EXT_SENS_DATA_00));
            }
        } else {
            const uint8_t frame[2] = {target, registers[at(Register::I2C_SLV0_DO)]};
            acknowledged = device->write(frame, 2);
        }
    }
    // An address with no device attached counts as not acknowledged, and the next successful cycle
    // clears the flag.
    if (acknowledged) {
        registers[at(Register::I2C_MST_STATUS)] &= static_cast<uint8_t>(~I2C_SLV0_NACK);
    } else {
        registers[at(Register::I2C_MST_STATUS)] |= I2C_SLV0_NACK;
    }
}

void Mpu9250Chip::transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speedHz) {
    if (length == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A master cycle fell between the previous transfer and this one: it ran with the slave
    // programming that stood then.
    const uint64_t now = context.nowMicros();
    // Compares period numbers, not elapsed time. With a period of 5000, transfers at 4900 and 5100
    // fall in periods 0 and 1 and trigger a cycle, while 5100 and 9900 do not. A gap of several
    // periods still runs one cycle.
    if (now / kMasterPeriodMicros != lastTransferMicros / kMasterPeriodMicros) {
        runMasterCycle();
    }
    lastTransferMicros = now;

    const uint8_t index = address(tx[0]);
    const bool reading = (tx[0] & READ_FLAG) != 0;
    // Reads and writes have different clock limits, so the direction must be decoded first.
    checkClock(speedHz, reading ? kMaxReadHz : kMaxWriteHz);
    // Nothing is returned while the address byte is clocked out. A one-byte transfer ends here,
    // after its master cycle and clock check.
    rx[0] = 0;
    if (length < 2) {
        return;
    }
    if (reading) {
        const size_t last = index + length - 2;
        // Reads that cover just the external sensor data lie outside this block and do not take a
        // new motion sample.
        if (index <= at(Register::GYRO_ZOUT_L) && last >= at(Register::ACCEL_XOUT_H)) {
            latchSamples();
        }
    }
    exchange(reading, index, kAdvance, tx, rx, length);
}

}  // namespace sim
