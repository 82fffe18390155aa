// halvane-ubx: decodes a recorded receiver stream (a capture file, or standard input) with the
// scanner and parser the receiver link flies with: one line per frame, then a summary of the
// frames by message and of the bytes outside frames. Reads in blocks; memory stays the same
// whatever the length of the input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "UBXNames.h"
#include "UBXReport.h"
#include "UBXStreamDecoder.h"

namespace {

const char* kUsage =
    "Usage: halvane-ubx [--summary] [--only MESSAGE[,MESSAGE...]] FILE\n"
    "Decodes a recorded UBX stream of the satellite receiver (FILE, or - for standard input)\n"
    "with the receiver link's own scanner and parser. One line per frame: byte offset,\n"
    "message, payload length, checksum, and for NAV-POSLLH and NAV-STATUS the values (iTOW in\n"
    "ms, lat and lon in degrees, heights and accuracies in m, gpsFix and flags by name).\n"
    "Frames too long for the receiver's buffer and frames cut short get a line of their own.\n"
    "Then a summary: frames by message, and the bytes outside frames (idle, NMEA, too long,\n"
    "cut short, other).\n"
    "  --summary   print only the summary\n"
    "  --only      frame lines only for these messages, named as printed (NAV-POSLLH,\n"
    "              NAV-0x99, 0x21-0x01); the summary still counts every frame\n"
    "Exit status: 0 the input was read to its end, 1 it could not be read, it held no sound\n"
    "frame (the summary still says what it held) or the output could not be written, 2 a bad\n"
    "command line.\n";

// Reads are this large unless the environment says otherwise (the tests read byte by byte).
constexpr size_t kBlockSize = 64 * 1024;
// The decoder's window is allocated from the block size, so this also bounds its memory.
constexpr size_t kLargestBlock = 16 * 1024 * 1024;

// Returns the exit status, so main() can return the call itself.
int usage(const std::string& problem) {
    std::cerr << "halvane-ubx: " << problem << '\n' << kUsage;
    return 2;
}

// Adds to keys, so a repeated --only widens the choice. On failure bad holds the first name not
// understood.
bool parseOnly(const std::string& list, std::set<uint16_t>& keys, std::string& bad) {
    std::istringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        uint16_t key = 0;
        if (!ubxMessageKey(name, key)) {
            bad = name;
            return false;
        }
        keys.insert(key);
    }
    // An empty list yields no names, and an empty set would make the report show every message.
    if (keys.empty()) {
        bad = list;
        return false;
    }
    return true;
}

bool blockSize(size_t& size) {
    const char* text = std::getenv("HALVANE_UBX_BLOCK_SIZE");
    if (text == nullptr) {
        size = kBlockSize;
        return true;
    }
    char* stop = nullptr;
    // strtoull tells overflow through errno, which it does not clear on success.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &stop, 10);
    // strtoull by itself would take leading spaces and a sign, and turn "-1" into a huge number;
    // the first character must therefore be a digit. The test on stop turns down "64k".
    if (*text < '0' || *text > '9' || *stop != '\0' || errno != 0 || value == 0 ||
        value > kLargestBlock) {
        return false;
    }
    size = static_cast<size_t>(value);
    return true;
}

// Feeds the input to the decoder block by block until its end; a read error is said.
bool decodeAll(int fd, const std::string& name, UBXStreamDecoder& decoder) {
    for (;;) {
        // nextBlock() must come before each read: it moves the bytes still needed to the front and
        // returns the place after them. A short read is fine, as decode() is told the real count.
        const ssize_t got = read(fd, decoder.nextBlock(), decoder.blockSize());
        // A signal came before any data, so the read is simply tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Saved first, because the output below may change errno.
            const int error = errno;
            // Puts the frame lines already decoded ahead of the error message.
            std::cout.flush();
            std::cerr << "halvane-ubx: cannot read " << name;
            if (decoder.bytesRead() > 0) {
                std::cerr << " after " << decoder.bytesRead() << " bytes";
            }
            std::cerr << ": " << std::strerror(error) << '\n';
            return false;
        }
        if (got == 0) {
            break;
        }
        decoder.decode(static_cast<size_t>(got));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before any output. Nothing here mixes C stdio output with the streams.
    std::ios::sync_with_stdio(false);
    bool summaryOnly = false;
    std::set<uint16_t> only;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--summary") {
            summaryOnly = true;
        } else if (arg == "--only") {
            if (i + 1 >= argc) {
                return usage("--only needs a list of messages");
            }
            std::string bad;
            // Steps over the list, so that it is not taken for the input path.
            if (!parseOnly(argv[++i], only, bad)) {
                return usage("--only: no message is called '" + bad + "'");
            }
        } else if (arg != "-" && arg.rfind('-', 0) == 0) {
            return usage("unknown option '" + arg + "'");
        } else if (!path.empty()) {
            return usage("one input at a time, not also '" + arg + "'");
        } else {
            path = arg;
        }
    }
    if (path.empty()) {
        return usage("no input (a file, or - for standard input)");
    }
    size_t block = 0;
    if (!blockSize(block)) {
        return usage("HALVANE_UBX_BLOCK_SIZE is a number of bytes from 1 to " +
                     std::to_string(kLargestBlock));
    }

    const bool stdinput = path == "-";
    const std::string name = stdinput ? "standard input" : path;
    // O_NOCTTY keeps a terminal device given as FILE from becoming the controlling terminal.
    const int fd = stdinput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "halvane-ubx: cannot open " << name << ": " << std::strerror(errno) << '\n';
        return 1;
    }

    // Declared before the decoder, which holds a reference to it, and so destroyed after it.
    UBXReport report(std::cout);
    if (summaryOnly) {
        report.summaryOnly();
    }
    report.only(only);
    UBXStreamDecoder decoder(report, block);
    // After a read error the lines printed so far stand, but no summary follows.
    if (!decodeAll(fd, name, decoder)) {
        return 1;
    }
    // Must precede the summary: it settles the bytes still held and reports a frame the input cut
    // short, which the totals would otherwise lack.
    decoder.finish();
    report.summary(decoder.bytesRead());
    // Buffered output may fail only when it is written, so the flush comes before the stream is
    // tested.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "halvane-ubx: cannot write the standard output\n";
        return 1;
    }
    // Comes after the summary, so the user still sees what the input held even though the status
    // is 1.
    if (report.soundFrameCount() == 0) {
        // A recording of nothing the receiver link could use is no recording of a receiver.
        std::cerr << "halvane-ubx: " << name << ": no frame with a sound checksum in "
                  << decoder.bytesRead() << " bytes\n";
        return 1;
    }
    return 0;
}
