#include "RCOutput_Orvik.h"

#include <cstdint>

#include "drivers/board1/PwmOutputEnable.h"
#include "drivers/common/BoardMap.h"

namespace {

constexpr uint8_t kPwmChipAddress = BoardMap::kPwmChipAddress;
// Chip outputs 0 to 2 belong to the LED; RC channel 0 is output 3.
constexpr int kFirstRcOutput = 3;
// Channel 12 is the chip's last output, 15.
constexpr int kHighestChannel = 12;
constexpr float kMicrosecondsPerMillisecond = 1000.0f;

}  // namespace

RCOutput_Orvik::RCOutput_Orvik() : pwmChip(kPwmChipAddress) {}

bool RCOutput_Orvik::initialize(int) {
    return PwmOutputEnable::enable();
}

bool RCOutput_Orvik::enable(int) {
    pwmChip.initialize();
    return true;
}

bool RCOutput_Orvik::set_frequency(int, float frequency) {
    pwmChip.setFrequency(frequency);
    return true;
}

bool RCOutput_Orvik::set_duty_cycle(int channel, float value) {
    // Higher channels would land on registers beyond the chip's last output.
    if (channel < 0 || channel > kHighestChannel) {
        return false;
    }
    pwmChip.setPWMmS(static_cast<uint8_t>(channel + kFirstRcOutput),
                     value / kMicrosecondsPerMillisecond);
    return true;
}
