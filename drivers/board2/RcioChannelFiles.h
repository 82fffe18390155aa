// The channel files of the second-generation board's kernel driver: <directory>/ch0 to
// ch<Count - 1>, each holding its channel's value as decimal text, read from the start on
// every access through a descriptor opened once.
//
// Defined entirely here, inline: the analogue-input and RC-input classes are also delivered as
// separate object modules, and each must carry this code itself while a program that links
// both still gets one definition.
#pragma once

#include <err.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/Platform.h"

template <int Count>
class RcioChannelFiles {
  public:
    static constexpr int kChannelCount = Count;

    // `what` names a channel in the message of a path that cannot even be built.
    RcioChannelFiles(const char* directory, const char* what) : directory(directory), what(what) {
        for (int& fd : fds) {
            fd = -1;
        }
    }

    // The descriptor of the channel's file, or -1. A path that cannot be built ends the
    // program.
    int open(int channel) const {
        char* path = nullptr;
        if (asprintf(&path, "%s/ch%d", directory, channel) == -1) {
            err(1, "%s: %d\n", what, channel);
        }
        int fd = platform::open(path, O_RDONLY);
        std::free(path);
        return fd;
    }

    // Each channel that does not open is reported and stays unreadable.
    void openEach() {
        for (int channel = 0; channel < Count; ++channel) {
            fds[channel] = open(channel);
            if (fds[channel] < 0) {
                std::perror("open");
            }
        }
    }

    // Whether the channel's file was opened by openEach.
    bool isOpen(int channel) const { return channel >= 0 && channel < Count && fds[channel] >= 0; }

    // -1 for a channel outside the board's; 0 when the file cannot be read.
    int read(int channel) const {
        if (channel < 0 || channel >= Count) {
            std::fputs("Channel number too large\n", stderr);
            return -1;
        }
        char text[kReadBytes + 1];
        ssize_t count = platform::pread(fds[channel], text, kReadBytes, 0);
        if (count < 0) {
            std::perror("pread");
            count = 0;
        }
        text[count] = '\0';
        return leadingInteger(text);
    }

  private:
    static constexpr size_t kReadBytes = 10;

    // The leading decimal integer, as atoi takes it, clamped to int instead of overflowing.
    static int leadingInteger(const char* text) {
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

    const char* directory;
    const char* what;
    int fds[Count];
};
