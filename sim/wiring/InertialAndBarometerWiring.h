// Puts the inertial sensors and the barometer on a virtual board where the Orvik board has
// them (BoardMap.h): the MPU-9250 (with the AK8963 on its auxiliary bus), the LSM9DS1's two
// chip selects and the MS5611 on I2C bus 1.
#pragma once

#include <memory>

#include "sim/chips/Ak8963Chip.h"
#include "sim/chips/Lsm9ds1AccelGyroChip.h"
#include "sim/chips/Lsm9ds1MagnetometerChip.h"
#include "sim/chips/Mpu9250Chip.h"
#include "sim/chips/Ms5611Chip.h"

namespace sim {

class VirtualBoard;

struct InertialAndBarometerWiring {
    std::shared_ptr<Mpu9250Chip> mpu9250;
    std::shared_ptr<Ak8963Chip> ak8963;
    std::shared_ptr<Lsm9ds1AccelGyroChip> lsm9ds1AccelGyro;
    std::shared_ptr<Lsm9ds1MagnetometerChip> lsm9ds1Magnetometer;
    std::shared_ptr<Ms5611Chip> ms5611;
};

// Attach before program threads start; the chips keep the board's clock and World, so the
// board outlives them.
InertialAndBarometerWiring attachInertialAndBarometer(VirtualBoard& board);

}  // namespace sim
