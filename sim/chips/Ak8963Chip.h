// AK8963 three-axis magnetometer as the MPU-9250's auxiliary I2C master sees it at bus
// address 0x0C: identity WIA, the factory sensitivity adjustment ASAX..ASAZ, the operating
// modes of CNTL1 with their measurement timing on the board clock, the soft reset of CNTL2,
// and HXL..HZH little-endian at 0.15 µT per count (16-bit output) or 0.6 (14-bit), divided by
// the sensitivity adjustment so that the corrected reading gives the field back.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/common/AK8963Registers.h"
#include "sim/board/ChipContext.h"
#include "sim/board/I2cDevice.h"
#include "sim/world/SensorErrors.h"

namespace sim {

class Ak8963Chip : public I2cDevice {
  public:
    static constexpr uint8_t kAddress = AK8963Registers::I2C_ADDRESS;
    // The emulation takes the typical time.
    static constexpr uint64_t kMeasurementMicros = AK8963Registers::kMeasurementTypicalUs;

    explicit Ak8963Chip(ChipContext context);

    bool write(const uint8_t* data, size_t length) override;
    bool read(uint8_t* data, size_t length) override;

    // Backdoor.
    void setIdentity(uint8_t wia);
    void setSensitivityAdjustment(uint8_t asax, uint8_t asay, uint8_t asaz);
    uint8_t reg(uint8_t index) const;
    SensorErrors& fieldErrors() { return errors; }
    // µT that one count of the driver's corrected reading stands for on an axis (0 to 2), in
    // the current output setting.
    double countMicrotesla(int axis) const;
    // Accesses a real chip would not accept: a mode change without power-down in between.
    std::vector<std::string> violations() const;

  private:
    static constexpr size_t kRegisters = AK8963Registers::reg(AK8963Registers::Register::ASAZ) + 1;

    void refresh(uint64_t now);
    void measure();
    void writeRegister(uint8_t index, uint8_t value, uint64_t now);
    void softReset();
    double adjustment(int axis) const;

    ChipContext context;
    SensorErrors errors{0xA8963};
    mutable std::mutex mutex;
    std::array<uint8_t, kRegisters> registers{};
    uint8_t pointer = 0;
    uint64_t modeSetAt = 0;
    int64_t lastMeasurement = -1;  // index of the latest continuous measurement taken
    bool singlePending = false;
    std::vector<std::string> protocolViolations;
};

}  // namespace sim
