/*
 * Holds one non-blocking UDP socket and the single address it sends to and listens for. open
 * resolves the host once and keeps a copy of the address; send and fromTarget both use that copy,
 * so a later change of the name's address is seen only after another open. Without an open socket,
 * send counts a drop and receive returns 0. The counters run on through close and a new open.
 */
#include "flight/telemetry/TelemetryLink.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/Platform.h"

namespace {
// With this limit, one receive call reads at most 64 datagrams that are not taken.
constexpr int kForeignPerCall = 64;
}  // namespace

TelemetryLink::~TelemetryLink() {
    close();
}

// Closing first frees an earlier socket and leaves fd at -1, which the test after the loop relies
// on to tell whether a candidate worked.
bool TelemetryLink::open(const std::string& host, int port, std::string& problem) {
    close();
    if (port < 1 || port > 65535) {
        problem = "port " + std::to_string(port) + " is out of range 1 to 65535";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = platform::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0 || found == nullptr) {
        problem =
            "cannot resolve " + host + ": " + gai_strerror(resolved != 0 ? resolved : EAI_FAIL);
        platform::freeaddrinfo(found);
        return false;
    }
    // Kept aside because the close and freeaddrinfo calls that follow may change errno.
    int lastErrno = 0;
    // The first address that yields a non-blocking socket wins. Nothing is sent to try it, so
    // success does not mean that a ground station is there.
    for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        // Must come before the copy into target, which has room for a sockaddr_storage and no
        // more.
        if (candidate->ai_addrlen > sizeof target) {
            continue;
        }
        const int opened = platform::socket(candidate->ai_family, SOCK_DGRAM, IPPROTO_UDP);
        if (opened < 0) {
            lastErrno = errno;
            continue;
        }
        const int fileFlags = platform::fcntl(opened, F_GETFL, 0);
        if (fileFlags < 0 || platform::fcntl(opened, F_SETFL, fileFlags | O_NONBLOCK) < 0) {
            lastErrno = errno;
            platform::close(opened);
            continue;
        }
        // Copied because the list it points into is freed below.
        std::memcpy(&target, candidate->ai_addr, candidate->ai_addrlen);
        targetLength = candidate->ai_addrlen;
        fd = opened;
        break;
    }
    platform::freeaddrinfo(found);
    if (fd < 0) {
        problem = std::string("cannot open a UDP socket: ") + std::strerror(lastErrno);
        return false;
    }
    return true;
}

void TelemetryLink::close() {
    if (fd >= 0) {
        platform::close(fd);
        // Marks the link closed, so a second close, or the destructor after one, does not close a
        // descriptor number that may by then belong to something else.
        fd = -1;
    }
}

bool TelemetryLink::send(const uint8_t* bytes, size_t length) {
    if (fd < 0) {
        ++droppedCount;
        return false;
    }
    const ssize_t n = platform::sendto(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                       reinterpret_cast<const sockaddr*>(&target), targetLength);
    // Covers both the -1 of a failure and a short count; each call raises exactly one of the two
    // counters.
    if (n != static_cast<ssize_t>(length)) {
        ++droppedCount;
        return false;
    }
    ++sentCount;
    return true;
}

// The family is compared first because it decides how the rest of the address is read. Ports and
// addresses stay in network byte order on both sides, so they compare without conversion.
bool TelemetryLink::fromTarget(const sockaddr_storage& from, socklen_t length) const {
    if (from.ss_family != target.ss_family) {
        return false;
    }
    if (from.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        const auto& b = reinterpret_cast<const sockaddr_in&>(target);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (from.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
        const auto& b = reinterpret_cast<const sockaddr_in6&>(target);
        return a.sin6_port == b.sin6_port &&
               std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

// buffer is meaningful only when the result is not 0, as refused datagrams are read into it too.
size_t TelemetryLink::receive(uint8_t* buffer) {
    if (fd < 0) {
        return 0;
    }
    // Datagrams from elsewhere are read off so they cannot fill the queue, but only so many
    // per call: a flood must not hold the thread.
    for (int tries = 0; tries < kForeignPerCall; ++tries) {
        sockaddr_storage from{};
        // Set anew each time round, since recvfrom overwrites it with the sender's address length.
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes the call return the datagram's full length even when it was cut to fit:
        // one of 600 bytes gives 600, which is above 512 and so is refused below.
        const ssize_t n = platform::recvfrom(fd, buffer, kMaxDatagram, MSG_DONTWAIT | MSG_TRUNC,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            return 0;  // nothing waiting (or an error the next send will meet too)
        }
        if (static_cast<size_t>(n) > kMaxDatagram || !fromTarget(from, fromLength)) {
            ++ignoredCount;
            continue;
        }
        return static_cast<size_t>(n);
    }
    return 0;
}
