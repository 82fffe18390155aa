// The UDP link to the ground station, through the platform seam. Sends never block: the
// socket is non-blocking, and a datagram the network will not take now (a full send buffer,
// no route) is dropped and counted. Only datagrams from the target address and port are
// taken in; the rest are read, counted and dropped.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

class TelemetryLink {
  public:
    static constexpr size_t kMaxDatagram = 512;

    TelemetryLink() = default;
    ~TelemetryLink();
    TelemetryLink(const TelemetryLink&) = delete;
    TelemetryLink& operator=(const TelemetryLink&) = delete;

    // Resolves the host (an address literal or a name) and opens the socket. False with the
    // reason in problem.
    bool open(const std::string& host, int port, std::string& problem);
    void close();

    // True when the datagram went out.
    bool send(const uint8_t* bytes, size_t length);
    // A datagram from the target into buffer (kMaxDatagram bytes); 0 when none is waiting.
    // Longer datagrams than the buffer are dropped as not ours.
    size_t receive(uint8_t* buffer);

    uint64_t sent() const { return sentCount; }
    uint64_t dropped() const { return droppedCount; }
    uint64_t ignored() const { return ignoredCount; }

  private:
    bool fromTarget(const sockaddr_storage& from, socklen_t length) const;

    int fd = -1;
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    uint64_t sentCount = 0;
    uint64_t droppedCount = 0;
    uint64_t ignoredCount = 0;
};
