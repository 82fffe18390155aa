#include "PWM.h"

#include <cmath>
#include <cstdio>

#include "drivers/common/BoardMap.h"
#include "drivers/common/BoardUtil.h"

namespace {

// The export file's answer for a channel that is exported already.
constexpr int kBusy = -16;
constexpr double kNanosecondsPerSecond = 1e9;
constexpr double kNanosecondsPerMillisecond = 1e6;
constexpr double kLargestNanoseconds = 2147483647.0;

// The path of one of a channel's files, built on the stack: the control thread sets its
// outputs in every pass and should not allocate for it.
struct ChannelFile {
    ChannelFile(const char* format, uint32_t channel) {
        int length = std::snprintf(path, sizeof path, "%s", BoardMap::kPwmChipFolder);
        std::snprintf(path + length, sizeof path - static_cast<size_t>(length), format, channel);
    }
    const char* c_str() const { return path; }

    char path[80];
};

}  // namespace

bool PWM::init(uint32_t channel) {
    int result = write_file(BoardMap::kPwmChipExport, "%u", channel);
    if (result >= 0 || result == kBusy) {
        return true;
    }
    std::printf("Can't init channel %u\n", channel);
    return false;
}

bool PWM::enable(uint32_t channel) {
    if (write_file(ChannelFile("/pwm%u/enable", channel).c_str(), "1") < 0) {
        std::printf("Can't enable channel %u\n", channel);
        return false;
    }
    return true;
}

bool PWM::set_period(uint32_t channel, uint32_t frequency) {
    // No period stands for 0 Hz.
    if (frequency == 0) {
        return false;
    }
    auto period = static_cast<int32_t>(kNanosecondsPerSecond / frequency);
    if (write_file(ChannelFile("/pwm%u/period", channel).c_str(), "%u",
                   static_cast<unsigned>(period)) < 0) {
        std::printf("Can't set period to channel %u\n", channel);
        return false;
    }
    return true;
}

bool PWM::set_duty_cycle(uint32_t channel, float milliseconds) {
    double nanoseconds = static_cast<double>(milliseconds) * kNanosecondsPerMillisecond;
    // Only widths that a signed 32-bit nanosecond count holds can be written.
    if (!(nanoseconds >= 0.0) || nanoseconds > kLargestNanoseconds) {
        return false;
    }
    auto width = static_cast<int32_t>(nanoseconds);
    if (write_file(ChannelFile("/pwm%u/duty_cycle", channel).c_str(), "%u",
                   static_cast<unsigned>(width)) < 0) {
        std::printf("Can't set duty cycle to channel %u\n", channel);
        return false;
    }
    return true;
}
