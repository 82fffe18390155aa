/*
 * Answers the PWM sysfs files from an in-memory table of channels. attach() wraps each file in an
 * Attribute whose callbacks lead back to the chip: reads render text from the table, writes are
 * parsed, checked and then stored. Program threads come in through the files and tests through the
 * plain getters, so both sides take the same mutex. A channel must be exported first and given a
 * period next, since until then its other settings are refused.
 */
#include "sim/chips/SysfsPwmChip.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>

#include "sim/board/FileNode.h"
#include "sim/board/FileTree.h"

namespace sim {

namespace {

// One sysfs attribute: what reading, writing and opening it do.
class Attribute : public FileNode {
  public:
    // An empty function has a meaning: without show or store the file refuses that direction with
    // EACCES, and without present it is there from the start.
    Attribute(std::function<std::string()> show, std::function<long(const std::string&)> store,
              std::function<int()> present)
        : show(std::move(show)), store(std::move(store)), present(std::move(present)) {}

    ssize_t read(char* buf, size_t count, off_t offset) override {
        if (int error = openError(); error != 0) {
            return -error;
        }
        if (!show) {
            return -EACCES;
        }
        // The text is rendered anew on each call, so a read continued at an offset sees the value
        // of that moment. At or past the end it returns 0, the end of the file.
        std::string text = show();
        if (offset < 0 || static_cast<size_t>(offset) >= text.size()) {
            return 0;
        }
        size_t n = std::min(count, text.size() - static_cast<size_t>(offset));
        text.copy(buf, n, static_cast<size_t>(offset));
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* buf, size_t count) override {
        if (int error = openError(); error != 0) {
            return -error;
        }
        if (!store) {
            return -EACCES;
        }
        long result = store(std::string(buf, count));
        // A store that succeeds has consumed the whole text, so the full count is reported and the
        // writer has nothing left to send.
        return result < 0 ? result : static_cast<ssize_t>(count);
    }
    int openError() const override { return present ? present() : 0; }

  private:
    std::function<std::string()> show;
    std::function<long(const std::string&)> store;
    std::function<int()> present;
};

}  // namespace

SysfsPwmChip::SysfsPwmChip(unsigned channelCount) : channels(channelCount) {}

bool SysfsPwmChip::parse(const std::string& text, uint64_t& value) {
    // As the kernel's kstrtou64 takes it: a number in any base prefix, one line end allowed.
    std::string body = text;
    if (!body.empty() && body.back() == '\n') {
        body.pop_back();
    }
    // strtoull would skip a leading space and take a sign, turning "-1" into a huge value, so
    // these are turned away first.
    if (body.empty() || body[0] == '-' || body[0] == '+' || body[0] == ' ') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "16", "0x10" and "020" all give 16. Overflow shows in errno,
    // and trailing characters, as in "5a", show in end.
    unsigned long long parsed = std::strtoull(body.c_str(), &end, 0);
    if (errno != 0 || end != body.c_str() + body.size()) {
        return false;
    }
    value = parsed;
    return true;
}

void SysfsPwmChip::attach(FileTree& files) {
    std::string dir = kChipDirectory;
    std::shared_ptr<SysfsPwmChip> self = shared_from_this();
    files.add(
        dir + "/export",
        std::make_shared<Attribute>(
            nullptr, [self](const std::string& t) { return self->exportChannel(t); }, nullptr));
    files.add(
        dir + "/unexport",
        std::make_shared<Attribute>(
            nullptr, [self](const std::string& t) { return self->unexportChannel(t); }, nullptr));
    unsigned count = channelCount();
    files.add(dir + "/npwm",
              std::make_shared<Attribute>([count] { return std::to_string(count) + "\n"; }, nullptr,
                                          nullptr));
    for (unsigned channel = 0; channel < count; ++channel) {
        for (const char* name : {"enable", "period", "duty_cycle"}) {
            std::string attribute = name;
            files.add(
                dir + "/pwm" + std::to_string(channel) + "/" + attribute,
                std::make_shared<Attribute>(
                    [self, channel, attribute] { return self->readAttribute(channel, attribute); },
                    [self, channel, attribute](const std::string& t) {
                        return self->writeAttribute(channel, attribute, t);
                    },
                    [self, channel] { return self->channelOpenError(channel); }));
        }
    }
}

long SysfsPwmChip::exportChannel(const std::string& text) {
    uint64_t channel = 0;
    if (!parse(text, channel)) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (channel >= channels.size()) {
        return -ENODEV;
    }
    if (channels[channel].exported) {
        return -EBUSY;
    }
    // Starting from a fresh Channel means that no period or duty cycle survives from an earlier
    // export.
    channels[channel] = Channel{};
    channels[channel].exported = true;
    return 0;
}

long SysfsPwmChip::unexportChannel(const std::string& text) {
    uint64_t channel = 0;
    if (!parse(text, channel)) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (channel >= channels.size() || !channels[channel].exported) {
        return -ENODEV;
    }
    channels[channel] = Channel{};
    return 0;
}

// Returns a positive errno value, unlike the store methods, because Attribute negates it itself.
int SysfsPwmChip::channelOpenError(unsigned channel) const {
    std::lock_guard<std::mutex> lock(mutex);
    return channel < channels.size() && channels[channel].exported ? 0 : ENOENT;
}

long SysfsPwmChip::writeAttribute(unsigned channel, const std::string& name,
                                  const std::string& text) {
    uint64_t value = 0;
    if (!parse(text, value)) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Checked again although Attribute has just asked channelOpenError(): the lock was released in
    // between, and another thread may have unexported the channel.
    if (channel >= channels.size() || !channels[channel].exported) {
        return -ENOENT;
    }
    // The change is tried on a copy, so a refused write leaves the channel as it was.
    Channel next = channels[channel];
    if (name == "enable") {
        if (value > 1) {
            return -EINVAL;
        }
        next.enabled = value == 1;
    } else if (name == "period") {
        next.periodNs = value;
    } else {
        next.dutyNs = value;
    }
    // The PWM core refuses any state with a zero period or a duty cycle beyond the period.
    if (next.periodNs == 0 || next.dutyNs > next.periodNs) {
        return -EINVAL;
    }
    channels[channel] = next;
    return 0;
}

std::string SysfsPwmChip::readAttribute(unsigned channel, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex);
    // Indexed without a check: channel must be below channelCount(), as it is for the nodes
    // attach() creates.
    const Channel& c = channels[channel];
    uint64_t value = name == "enable"   ? (c.enabled ? 1 : 0)
                     : name == "period" ? c.periodNs
                                        : c.dutyNs;
    return std::to_string(value) + "\n";
}

bool SysfsPwmChip::exported(unsigned channel) const {
    std::lock_guard<std::mutex> lock(mutex);
    return channel < channels.size() && channels[channel].exported;
}

bool SysfsPwmChip::enabled(unsigned channel) const {
    std::lock_guard<std::mutex> lock(mutex);
    return channel < channels.size() && channels[channel].enabled;
}

uint64_t SysfsPwmChip::periodNs(unsigned channel) const {
    std::lock_guard<std::mutex> lock(mutex);
    return channel < channels.size() ? channels[channel].periodNs : 0;
}

uint64_t SysfsPwmChip::dutyNs(unsigned channel) const {
    std::lock_guard<std::mutex> lock(mutex);
    return channel < channels.size() ? channels[channel].dutyNs : 0;
}

double SysfsPwmChip::pulseUs(unsigned channel) const {
    std::lock_guard<std::mutex> lock(mutex);
    // No test of exported is needed, since unexporting clears enabled too. A duty cycle of 1500000
    // ns gives 1500.0.
    if (channel >= channels.size() || !channels[channel].enabled) {
        return 0.0;
    }
    return static_cast<double>(channels[channel].dutyNs) / 1000.0;
}

}  // namespace sim
