// What the program sent to its ground station, kept as a telemetry log (.tlog) beside the
// run's logs: every datagram after an 8-byte big-endian count of microseconds since 1970, as
// the ground stations' log viewers read it. Telemetry starts before the program takes its run
// number, so the datagrams are held in memory until the file is opened under that number, and
// written through from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class TelemetryTape {
  public:
    // What is held before the file opens at most; a start-up longer than that loses its
    // earliest datagrams rather than the memory.
    static constexpr size_t kMostHeld = 4u << 20;

    TelemetryTape() = default;
    ~TelemetryTape();
    TelemetryTape(const TelemetryTape&) = delete;
    TelemetryTape& operator=(const TelemetryTape&) = delete;

    // Any thread: one datagram as it went out now.
    void record(const uint8_t* bytes, size_t length);
    // Creates the file, which must not exist yet (never through a link), and writes what was
    // held. False with the reason in error.
    bool open(const std::string& path, std::string& error);
    // Writes out what is buffered and closes the file.
    void close();

  private:
    void append(uint64_t unixMicros, const uint8_t* bytes, size_t length);

    std::mutex mutex;
    FILE* out = nullptr;
    std::vector<uint8_t> held;
    bool closed = false;
};

}  // namespace sim
