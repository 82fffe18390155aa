// The channel files of the second-generation board's kernel driver: <directory>/ch<N>, each
// holding its channel's value as decimal text, read from the start on every access.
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

class RcioChannelFile {
  public:
    // The descriptor of <directory>/ch<channel>, or -1. A path that cannot even be built ends
    // the program, the message naming the channel as `what`.
    static int open(const char* directory, const char* what, int channel) {
        char* path = nullptr;
        if (asprintf(&path, "%s/ch%d", directory, channel) == -1) {
            err(1, "%s: %d\n", what, channel);
        }
        int fd = platform::open(path, O_RDONLY);
        std::free(path);
        return fd;
    }

    // Opens channels 0 to count - 1 into fds; each that fails is reported and left at -1.
    static void openEach(const char* directory, const char* what, int* fds, int count) {
        for (int channel = 0; channel < count; ++channel) {
            fds[channel] = open(directory, what, channel);
            if (fds[channel] < 0) {
                std::perror("open");
            }
        }
    }

    // The value in the file: 0 when it cannot be read.
    static int read(int fd) {
        char text[kReadBytes + 1];
        ssize_t count = platform::pread(fd, text, kReadBytes, 0);
        if (count < 0) {
            std::perror("pread");
            count = 0;
        }
        text[count] = '\0';
        return leadingInteger(text);
    }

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

  private:
    static constexpr size_t kReadBytes = 10;
};
