// The second-generation kernel driver's PWM chip as sysfs shows it under
// /sys/class/pwm/pwmchip0: writing a channel number to export creates pwmN with its enable,
// period and duty_cycle files, a second export of the same channel is busy (EBUSY), and the
// files of a channel that is not exported are not there (ENOENT). Period and duty cycle are
// nanoseconds; the duty cycle may not exceed the period, and a zero period is refused.
//
// Every node exists from attach() on and only answers once its channel is exported, so that
// an export during a program thread's start changes no routing of the board.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/common/BoardMap.h"

namespace sim {

class FileTree;

class SysfsPwmChip : public std::enable_shared_from_this<SysfsPwmChip> {
  public:
    static constexpr const char* kChipDirectory = BoardMap::kPwmChipFolder;
    static constexpr unsigned kBoardChannels = 14;

    explicit SysfsPwmChip(unsigned channelCount = kBoardChannels);

    // Adds export, unexport, npwm and every channel's nodes to the files, which keep the chip
    // alive through them. The chip must be held by a shared_ptr.
    void attach(FileTree& files);

    unsigned channelCount() const { return channels.size(); }
    bool exported(unsigned channel) const;
    bool enabled(unsigned channel) const;
    uint64_t periodNs(unsigned channel) const;
    uint64_t dutyNs(unsigned channel) const;
    // The pulse the output carries: the duty cycle while enabled, else 0.
    double pulseUs(unsigned channel) const;

    // The nodes' faces (used by the files themselves).
    long exportChannel(const std::string& text);
    long unexportChannel(const std::string& text);
    int channelOpenError(unsigned channel) const;
    long writeAttribute(unsigned channel, const std::string& name, const std::string& text);
    std::string readAttribute(unsigned channel, const std::string& name) const;

  private:
    struct Channel {
        bool exported = false;
        bool enabled = false;
        uint64_t periodNs = 0;
        uint64_t dutyNs = 0;
    };
    static bool parse(const std::string& text, uint64_t& value);

    mutable std::mutex mutex;
    std::vector<Channel> channels;
};

}  // namespace sim
