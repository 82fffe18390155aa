/*
 * Stands in for the UDP socket calls, in one of two modes. In real mode the calls go on to the
 * platform's libc; otherwise sends land in a bounded queue that takeSent() empties, and receives
 * are fed from what deliver() queued. One mutex guards the mode, the socket table, both queues and
 * the tap, so calls from several threads run one at a time.
 */
#include "sim/board/DatagramNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Platform.h"

namespace sim {

void DatagramNetwork::setRealSockets(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    real = on;
}

// Makes simulated sends fail with this errno until it is set back to 0; real sends do not look at
// it.
void DatagramNetwork::failSends(int errnoValue) {
    std::lock_guard<std::mutex> lock(mutex);
    sendErrno = errnoValue;
}

// Hands over the queue and empties it, so each datagram is returned once.
std::vector<DatagramNetwork::Datagram> DatagramNetwork::takeSent() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Datagram> out(sent.begin(), sent.end());
    sent.clear();
    return out;
}

// The host must be a numeric address, tried as IPv4 and then as IPv6; a name returns false and
// queues nothing. The queue is shared by the simulated sockets: whichever receives first gets the
// datagram, whatever port it is bound to.
bool DatagramNetwork::deliver(const std::string& host, uint16_t port,
                              const std::vector<uint8_t>& bytes) {
    Inbound datagram{};
    datagram.bytes = bytes;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&datagram.from, &v4, sizeof v4);
        datagram.fromLength = sizeof v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&datagram.from, &v6, sizeof v6);
        datagram.fromLength = sizeof v6;
    } else {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    inbound.push_back(std::move(datagram));
    return true;
}

bool DatagramNetwork::owns(int fd) const {
    std::lock_guard<std::mutex> lock(mutex);
    return sockets.count(fd) != 0;
}

std::string DatagramNetwork::addressText(const sockaddr* address, socklen_t length) {
    char host[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (address == nullptr) {
        return "?";
    }
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in v4{};
        // Copied into a local of the right type, as the caller's pointer need not be aligned for
        // it.
        std::memcpy(&v4, address, sizeof v4);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
    } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

int DatagramNetwork::socket(int domain, int type, int protocol) {
    std::lock_guard<std::mutex> lock(mutex);
    if (real) {
        const int fd = platform::libc().socket(domain, type, protocol);
        if (fd >= 0) {
            // Recorded so that owns() knows the descriptor; the flags value goes unread in real
            // mode, where fcntl() is passed on.
            sockets[fd] = 0;
        }
        return fd;
    }
    // The type is tested by bit because flags such as SOCK_NONBLOCK may be combined with it.
    if ((domain != AF_INET && domain != AF_INET6) || (type & SOCK_DGRAM) == 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    // A descriptor of its own that the kernel will not hand out again while it is open.
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        // The status flags that F_GETFL reports until F_SETFL replaces them.
        sockets[fd] = O_RDWR;
    }
    return fd;
}

int DatagramNetwork::close(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    // The kernel may reuse the number as soon as it is closed, and a leftover entry would make
    // owns() claim someone else's file.
    sockets.erase(fd);
    return ::close(fd);
}

int DatagramNetwork::fcntl(int fd, int command, int argument) {
    std::lock_guard<std::mutex> lock(mutex);
    if (real) {
        return platform::libc().fcntl(fd, command, argument);
    }
    auto it = sockets.find(fd);
    if (it == sockets.end()) {
        errno = EBADF;
        return -1;
    }
    if (command == F_GETFL) {
        return it->second;
    }
    // The flags are stored and read back but change nothing else: an empty queue gives EAGAIN with
    // or without O_NONBLOCK.
    if (command == F_SETFL) {
        it->second = argument;
        return 0;
    }
    errno = EINVAL;
    return -1;
}

// Replaces the previous tap; an empty function removes it. The tap runs with the mutex held, so it
// must not call back into this object.
void DatagramNetwork::tapSent(std::function<void(const uint8_t*, size_t)> tap) {
    std::lock_guard<std::mutex> lock(mutex);
    sentTap = std::move(tap);
}

ssize_t DatagramNetwork::sendto(int fd, const void* buf, size_t count, int flags,
                                const sockaddr* to, socklen_t toLength) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto* bytes = static_cast<const uint8_t*>(buf);
    if (real) {
        const ssize_t n = platform::libc().sendto(fd, buf, count, flags, to, toLength);
        // The tap sees a datagram once it has gone out whole, not a failed send.
        if (n == static_cast<ssize_t>(count) && sentTap) {
            sentTap(bytes, count);
        }
        return n;
    }
    if (sockets.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    if (sendErrno != 0) {
        errno = sendErrno;
        return -1;
    }
    if (sentTap) {
        sentTap(bytes, count);
    }
    sent.push_back({addressText(to, toLength), std::vector<uint8_t>(bytes, bytes + count)});
    // Past kKept the oldest datagram is dropped, so a run that never calls takeSent() does not
    // grow without end.
    if (sent.size() > kKept) {
        sent.pop_front();
    }
    return static_cast<ssize_t>(count);
}

ssize_t DatagramNetwork::recvfrom(int fd, void* buf, size_t count, int flags, sockaddr* from,
                                  socklen_t* fromLength) {
    std::lock_guard<std::mutex> lock(mutex);
    if (real) {
        return platform::libc().recvfrom(fd, buf, count, flags, from, fromLength);
    }
    if (sockets.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    if (inbound.empty()) {
        errno = EAGAIN;
        return -1;
    }
    Inbound datagram = std::move(inbound.front());
    inbound.pop_front();
    // A datagram is used up by one receive, as with UDP: of 50 bytes read into a 20-byte buffer,
    // 20 are copied and the rest are lost. The return value is then 20, or 50 with MSG_TRUNC.
    const size_t copied = datagram.bytes.size() < count ? datagram.bytes.size() : count;
    if (copied > 0) {
        std::memcpy(buf, datagram.bytes.data(), copied);
    }
    if (from != nullptr && fromLength != nullptr) {
        // The address is cut to the caller's room, but the length handed back is its full size, so
        // the caller can tell that it was cut.
        const socklen_t room =
            *fromLength < datagram.fromLength ? *fromLength : datagram.fromLength;
        std::memcpy(from, &datagram.from, room);
        *fromLength = datagram.fromLength;
    }
    // As the kernel does with MSG_TRUNC: the datagram's whole length.
    return static_cast<ssize_t>((flags & MSG_TRUNC) != 0 ? datagram.bytes.size() : copied);
}

// Names are looked up as the kernel's resolver would; a numeric address needs no network.
int DatagramNetwork::getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                                 addrinfo** result) {
    return platform::libc().getaddrinfo(node, service, hints, result);
}

// The list came from the platform's getaddrinfo(), so it must go back to the same library.
void DatagramNetwork::freeaddrinfo(addrinfo* list) {
    platform::libc().freeaddrinfo(list);
}

}  // namespace sim
