/*
 * Creates the five sensor chips on one shared chip context, attaches them to the board's buses and
 * returns handles to those same objects.
 */
#include "sim/wiring/InertialAndBarometerWiring.h"

#include "sim/board/VirtualBoard.h"

namespace sim {

InertialAndBarometerWiring attachInertialAndBarometer(VirtualBoard& board) {
    InertialAndBarometerWiring chips;
    const ChipContext context = board.chipContext();
    chips.ak8963 = std::make_shared<Ak8963Chip>(context);
    chips.mpu9250 = std::make_shared<Mpu9250Chip>(context);
    // The magnetometer gets no bus attachment of its own below; it is handed to the MPU-9250 here,
    // so it has to be created first.
    chips.mpu9250->attachAuxiliary(Ak8963Chip::kAddress, chips.ak8963);
    chips.lsm9ds1AccelGyro = std::make_shared<Lsm9ds1AccelGyroChip>(context);
    chips.lsm9ds1Magnetometer = std::make_shared<Lsm9ds1MagnetometerChip>(context);
    chips.ms5611 = std::make_shared<Ms5611Chip>(context);

    board.attachSpi(Mpu9250Chip::kDevice, chips.mpu9250);
    board.attachSpi(Lsm9ds1AccelGyroChip::kDevice, chips.lsm9ds1AccelGyro);
    board.attachSpi(Lsm9ds1MagnetometerChip::kDevice, chips.lsm9ds1Magnetometer);
    board.attachI2c(Ms5611Chip::kAddress, chips.ms5611);
    return chips;
}

}  // namespace sim
