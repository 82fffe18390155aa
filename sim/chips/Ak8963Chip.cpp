/*
 * Emulates the magnetometer without a timer: read() and write() first call refresh(), which takes
 * a measurement that has fallen due by the board clock. A measurement turns the World's field into
 * counts in the data registers and raises the status flags, and reading ST2 clears the ready and
 * overrun flags again. CNTL1 writes go through writeRegister(), which restarts the timing state
 * that refresh() works from. Registers, pointer and timing state share one mutex; the private
 * helpers take no lock and rely on their caller holding it.
 */
#include "sim/chips/Ak8963Chip.h"

#include <algorithm>
#include <cmath>

#include "sim/world/SensorAxes.h"

namespace sim {

using namespace AK8963Registers;

namespace {

constexpr uint8_t at(Register r) {
    return AK8963Registers::reg(r);
}

constexpr uint8_t kIdentity = WIA_VALUE;
// A byte of 128 makes adjustment() return exactly 1.0, so counts stay unscaled until
// setSensitivityAdjustment() changes it.
constexpr uint8_t kNeutralAdjustment = 128;
constexpr double kMicroteslaPerCount16 = kMicroteslaPerCount16Bit;
constexpr double kMicroteslaPerCount14 = 0.6;
// Counts beyond these limits are clamped and flagged as overflow by measure().
constexpr int kLimit16 = 32760;
constexpr int kLimit14 = 8190;
constexpr uint64_t kContinuous1PeriodMicros = 125000;
constexpr uint64_t kContinuous2PeriodMicros = 10000;

}  // namespace

Ak8963Chip::Ak8963Chip(ChipContext context) : context(context) {
    registers[at(Register::WIA)] = kIdentity;
    registers[at(Register::ASAX)] = registers[at(Register::ASAX) + 1] =
        registers[at(Register::ASAZ)] = kNeutralAdjustment;
}

void Ak8963Chip::setIdentity(uint8_t wia) {
    std::lock_guard<std::mutex> lock(mutex);
    registers[at(Register::WIA)] = wia;
}

void Ak8963Chip::setSensitivityAdjustment(uint8_t asax, uint8_t asay, uint8_t asaz) {
    std::lock_guard<std::mutex> lock(mutex);
    registers[at(Register::ASAX)] = asax;
    registers[at(Register::ASAX) + 1] = asay;
    registers[at(Register::ASAZ)] = asaz;
}

// Shows the registers as the last bus access left them: refresh() is not called here, so a
// measurement that has fallen due since then is not yet visible.
uint8_t Ak8963Chip::reg(uint8_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return index < kRegisters ? registers[index] : 0;
}

std::vector<std::string> Ak8963Chip::violations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return protocolViolations;
}

// The factor runs from 0.5 for byte 0 to about 1.496 for byte 255; 176 gives 48 / 256 + 1 =
// 1.1875. Locking here would deadlock callers such as countMicrotesla(), which already hold the
// mutex.
double Ak8963Chip::adjustment(int axis) const {
    return (registers[at(Register::ASAX) + axis] - 128) / 256.0 + 1.0;
}

double Ak8963Chip::countMicrotesla(int axis) const {
    std::lock_guard<std::mutex> lock(mutex);
    double unit = (registers[at(Register::CNTL1)] & CNTL1_BIT) ? kMicroteslaPerCount16
                                                               : kMicroteslaPerCount14;
    return unit * adjustment(axis);
}

// Identity and adjustment are carried across the fill, so values set through the backdoor survive.
// Zeroing CNTL1 ends the running mode, and clearing singlePending drops a measurement still in
// progress.
void Ak8963Chip::softReset() {
    uint8_t wia = registers[at(Register::WIA)];
    uint8_t asa[3] = {registers[at(Register::ASAX)], registers[at(Register::ASAX) + 1],
                      registers[at(Register::ASAZ)]};
    registers.fill(0);
    registers[at(Register::WIA)] = wia;
    std::copy(asa, asa + 3, registers.begin() + at(Register::ASAX));
    singlePending = false;
    lastMeasurement = -1;
}

void Ak8963Chip::measure() {
    Vec3 field =
        errors.apply(SensorAxes::mpu9250FromBody(context.world().snapshot().magneticField));
    const bool wide = (registers[at(Register::CNTL1)] & CNTL1_BIT) != 0;
    const double unit = wide ? kMicroteslaPerCount16 : kMicroteslaPerCount14;
    const int limit = wide ? kLimit16 : kLimit14;
    const double values[3] = {field.x, field.y, field.z};
    bool overflow = false;
    for (int axis = 0; axis < 3; ++axis) {
        // With 16-bit output and an adjustment of 1.1875, 57 µT gives 57 / (0.15 × 1.1875) = 320
        // counts.
        double counts = std::round(values[axis] / (unit * adjustment(axis)));
        if (counts > limit || counts < -limit) {
            overflow = true;
        }
        int count = static_cast<int>(std::clamp(counts, double(-limit), double(limit)));
        // Two's complement, low byte first: -2 becomes 0xFFFE and is stored as 0xFE, then 0xFF.
        auto word = static_cast<uint16_t>(count & 0xFFFF);
        registers[at(Register::HXL) + 2 * axis] = static_cast<uint8_t>(word & 0xFF);
        registers[at(Register::HXL) + 2 * axis + 1] = static_cast<uint8_t>(word >> 8);
    }
    // Must be tested before DRDY is set below, or a first measurement would already look like an
    // overrun.
    if (registers[at(Register::ST1)] & ST1_DRDY) {
        registers[at(Register::ST1)] |= ST1_DOR;  // the previous sample was never read out
    }
    registers[at(Register::ST1)] |= ST1_DRDY;
    // Assigned whole, not ORed, so the overflow flag of an earlier sample does not linger.
    registers[at(Register::ST2)] =
        static_cast<uint8_t>((wide ? ST2_BITM : 0) | (overflow ? ST2_HOFL : 0));
}

void Ak8963Chip::refresh(uint64_t now) {
    const uint8_t mode = registers[at(Register::CNTL1)] & CNTL1_MODE;
    // Besides waiting for the first result, this keeps the unsigned subtraction below from
    // wrapping.
    if (now < modeSetAt + kMeasurementMicros) {
        return;
    }
    if (mode == MODE_SINGLE && singlePending) {
        measure();
        singlePending = false;
        registers[at(Register::CNTL1)] &= static_cast<uint8_t>(~CNTL1_MODE);  // back to power-down
        return;
    }
    if (mode == MODE_CONTINUOUS_1 || mode == MODE_CONTINUOUS_2) {
        uint64_t period =
            mode == MODE_CONTINUOUS_1 ? kContinuous1PeriodMicros : kContinuous2PeriodMicros;
        // Index of the latest measurement due, counted from 0: 25000 µs after the first one, a
        // 10000 µs period gives 2. Several missed periods lead to one measure() call, which uses
        // the field at the time of this access.
        auto latest = static_cast<int64_t>((now - modeSetAt - kMeasurementMicros) / period);
        if (latest > lastMeasurement) {
            measure();
            lastMeasurement = latest;
        }
    }
}

void Ak8963Chip::writeRegister(uint8_t index, uint8_t value, uint64_t now) {
    switch (index) {
        case at(Register::CNTL1): {
            // A single-measurement command repeated while one is running therefore does not
            // restart its time. Once it has finished, the mode bits are back at power-down, so the
            // same command differs and starts a new one.
            if (value == registers[at(Register::CNTL1)]) {
                return;  // the same setting again changes nothing
            }
            const uint8_t from = registers[at(Register::CNTL1)] & CNTL1_MODE;
            const uint8_t to = value & CNTL1_MODE;
            // The violation is recorded, but the new mode still takes effect below. write() has
            // called refresh() by now, so a finished single measurement already counts as
            // power-down.
            if (from != MODE_POWER_DOWN && to != MODE_POWER_DOWN) {
                protocolViolations.push_back("AK8963 mode change without power-down");
            }
            registers[at(Register::CNTL1)] = value;
            modeSetAt = now;
            lastMeasurement = -1;
            singlePending = to == MODE_SINGLE;
            return;
        }
        case at(Register::CNTL2):
            // The value is not stored, so the reset bit never reads back as set.
            if (value & CNTL2_SRST) {
                softReset();
            }
            return;
        case at(Register::ASTC):
        case at(Register::I2CDIS):
            registers[index] = value;
            return;
        default:
            // Read-only: ignored, as the chip does. The MPU-9250 master writes here whenever
            // slave 0 is switched from reading to writing before its register is changed.
            return;
    }
}

bool Ak8963Chip::write(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t now = context.nowMicros();
    // Comes before the new bytes are applied, so that a measurement already due is taken under the
    // old mode and output width instead of being lost to a CNTL1 write.
    refresh(now);
    if (length == 0) {
        return true;
    }
    // A write of this one byte just selects the register where the next read() starts.
    pointer = data[0];
    for (size_t i = 1; i < length; ++i) {
        writeRegister(pointer, data[i], now);
        pointer = static_cast<uint8_t>(pointer + 1);
    }
    return true;
}

bool Ak8963Chip::read(uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    refresh(context.nowMicros());
    for (size_t i = 0; i < length; ++i) {
        // write() can leave the pointer past the last register; such a read gives 0 and the
        // pointer then continues from register 0.
        data[i] = pointer < kRegisters ? registers[pointer] : 0;
        if (pointer == at(Register::ST2)) {
            // Reading at(Register::ST2) ends the data read and frees the next sample.
            registers[at(Register::ST1)] &= static_cast<uint8_t>(~(ST1_DRDY | ST1_DOR));
        }
        pointer = static_cast<uint8_t>(pointer + 1u < kRegisters ? pointer + 1u : 0u);
    }
    return true;
}

}  // namespace sim
