#include "ADC_Orvik2.h"

#include <err.h>
#include <fcntl.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/Platform.h"

namespace {

constexpr const char* kChannelDirectory = "/sys/kernel/rcio/adc";
constexpr size_t kReadBytes = 10;

// The leading decimal integer, as atoi takes it, clamped to int instead of overflowing.
int leadingInteger(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text)) &&
           value <= -static_cast<long long>(INT_MIN)) {
        value = value * 10 + (*text - '0');
        ++text;
    }
    value = negative ? -value : value;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace

ADC_Orvik2::ADC_Orvik2() {
    for (int& fd : channelFds) {
        fd = -1;
    }
}

int ADC_Orvik2::open_channel(int channel) {
    char* path = nullptr;
    if (asprintf(&path, "%s/ch%d", kChannelDirectory, channel) == -1) {
        err(1, "adc channel: %d\n", channel);
    }
    int fd = platform::open(path, O_RDONLY);
    std::free(path);
    return fd;
}

void ADC_Orvik2::initialize() {
    for (int channel = 0; channel < kChannelCount; ++channel) {
        channelFds[channel] = open_channel(channel);
        if (channelFds[channel] < 0) {
            std::perror("open");
        }
    }
}

int ADC_Orvik2::read(int channel) {
    if (channel < 0 || channel >= kChannelCount) {
        std::fputs("Channel number too large\n", stderr);
        return -1;
    }
    char text[kReadBytes + 1];
    ssize_t count = platform::pread(channelFds[channel], text, kReadBytes, 0);
    if (count < 0) {
        std::perror("pread");
        count = 0;
    }
    text[count] = '\0';
    return leadingInteger(text);
}

int ADC_Orvik2::get_channel_count() {
    return kChannelCount;
}
