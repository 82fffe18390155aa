// Puts the board I/O of one Orvik generation onto a virtual board, with handles to read the
// emulated hardware back. Wire before program threads start.
//
// First generation: the PWM controller at 0x40 (its outputs live while GPIO 27 is an output
// driven low), the ADS1115 at 0x48, a 32 KiB ferroelectric RAM at 0x50, the PPM receiver on
// GPIO 4 (started), and the product id 0x0001.
// Second generation: the rcio channel files of RC input and ADC, the sysfs PWM chip with its
// 14 channels, and the product id 0x0003.
#pragma once

#include <cstdint>
#include <memory>

#include "drivers/common/BoardMap.h"
#include "sim/chips/Ads1115Chip.h"
#include "sim/chips/FramMemory.h"
#include "sim/chips/Pca9685Chip.h"
#include "sim/chips/PpmSource.h"
#include "sim/chips/SysfsPwmChip.h"

namespace sim {

class VirtualBoard;

constexpr uint8_t kPwmChipAddress = BoardMap::kPwmChipAddress;
constexpr uint8_t kConverterAddress = BoardMap::kConverterAddress;
constexpr uint8_t kFramAddress = BoardMap::kFramAddress;
constexpr uint8_t kOutputEnableGpio = BoardMap::kPwmOutputEnableGpio;

struct BoardIo1 {
    std::shared_ptr<Pca9685Chip> pwmChip;
    std::shared_ptr<Ads1115Chip> converter;
    std::shared_ptr<FramMemory> fram;
    // Holds the board by reference: destroy it (or the whole BoardIo1) before the board.
    std::unique_ptr<PpmSource> ppm;
};

struct BoardIo2 {
    std::shared_ptr<SysfsPwmChip> pwm;
};

BoardIo1 attachBoardIo1(VirtualBoard& board, bool startPpm = true);
BoardIo2 attachBoardIo2(VirtualBoard& board);

}  // namespace sim
