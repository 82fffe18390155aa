/*
 * Stamps each datagram with the wall clock and keeps the stamped bytes in one stream, first in
 * memory and then in a file. record() passes through append(), which picks the file once open()
 * has set it and the held buffer before that. One mutex guards both, so open() can write out the
 * backlog with no newer datagram getting in ahead of it.
 */
#include "sim/app/TelemetryTape.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "flight/logging/RunFolder.h"

namespace sim {

TelemetryTape::~TelemetryTape() {
    close();
}

void TelemetryTape::record(const uint8_t* bytes, size_t length) {
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    const uint64_t micros = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since1970).count());
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
        return;
    }
    // The cap counts the 8-byte stamp and applies until a file is open. A datagram that would pass
    // it is dropped whole, and what is already held stays.
    if (out == nullptr && held.size() + length + 8 > kMostHeld) {
        return;
    }
    append(micros, bytes, length);
}

void TelemetryTape::append(uint64_t unixMicros, const uint8_t* bytes, size_t length) {
    uint8_t stamp[8];
    // Highest byte first: 1000000 µs (0xF4240) is stored as 00 00 00 00 00 0F 42 40.
    for (int i = 0; i < 8; ++i) {
        stamp[i] = static_cast<uint8_t>(unixMicros >> (56 - 8 * i));
    }
    if (out != nullptr) {
        std::fwrite(stamp, 1, sizeof stamp, out);
        std::fwrite(bytes, 1, length, out);
    } else {
        held.insert(held.end(), stamp, stamp + sizeof stamp);
        held.insert(held.end(), bytes, bytes + length);
    }
}

bool TelemetryTape::open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex);
    // Made afresh in the run's folder, never through a link or onto a FIFO planted there.
    std::string name;
    const std::shared_ptr<RunFolder> folder = RunFolder::ofFile(path, name);
    const int fd =
        folder != nullptr ? folder->openFile(name, O_WRONLY | O_CREAT | O_EXCL, 0666) : -1;
    if (fd < 0 || (out = ::fdopen(fd, "wb")) == nullptr) {
        // The message is built before ::close, which may change errno.
        error = path + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    // An empty vector's data() may be null, which fwrite must never be given.
    if (!held.empty()) {
        std::fwrite(held.data(), 1, held.size(), out);
    }
    held.clear();
    held.shrink_to_fit();
    return true;
}

void TelemetryTape::close() {
    std::lock_guard<std::mutex> lock(mutex);
    // Without this flag, a datagram recorded after closing would find no file and pile up in
    // memory.
    closed = true;
    if (out != nullptr) {
        std::fclose(out);
        out = nullptr;
    }
}

}  // namespace sim
