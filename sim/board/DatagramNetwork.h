// The virtual board's network: the datagram sockets a program opens through the seam. By
// default nothing leaves the process: every datagram sent is kept for the test to read, with
// its destination, and a test hands in datagrams from any address it names. With real sockets
// every call goes to the kernel instead (halvane-sim, so that a ground station on the PC sees
// the flight).
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class DatagramNetwork {
  public:
    struct Datagram {
        std::string address;  // "host:port", the host as a numeric address
        std::vector<uint8_t> bytes;
    };

    void setRealSockets(bool real);
    // Sends fail with this errno (0: they go out), as a full or unreachable network answers.
    void failSends(int errnoValue);

    // What was sent so far, in order, and takes it out.
    std::vector<Datagram> takeSent();
    // A datagram that the next receive on any of the program's sockets reads, as coming from
    // the numeric address and port. False for an address that is not one.
    bool deliver(const std::string& host, uint16_t port, const std::vector<uint8_t>& bytes);

    bool owns(int fd) const;

    // Called with every datagram that went out, real or kept (halvane-sim's telemetry log);
    // under the network's lock, so it must not call back into the network.
    void tapSent(std::function<void(const uint8_t*, size_t)> tap);

    // The seam's calls.
    int socket(int domain, int type, int protocol);
    int close(int fd);
    int fcntl(int fd, int command, int argument);
    ssize_t sendto(int fd, const void* buf, size_t count, int flags, const sockaddr* to,
                   socklen_t toLength);
    ssize_t recvfrom(int fd, void* buf, size_t count, int flags, sockaddr* from,
                     socklen_t* fromLength);
    int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                    addrinfo** result);
    void freeaddrinfo(addrinfo* list);

  private:
    struct Inbound {
        sockaddr_storage from;
        socklen_t fromLength;
        std::vector<uint8_t> bytes;
    };

    static std::string addressText(const sockaddr* address, socklen_t length);

    mutable std::mutex mutex;
    bool real = false;
    int sendErrno = 0;
    // Sent datagrams kept for takeSent(); the oldest go first.
    static constexpr size_t kKept = 100000;
    std::map<int, int> sockets;  // fd -> file status flags
    std::deque<Datagram> sent;
    std::deque<Inbound> inbound;
    std::function<void(const uint8_t*, size_t)> sentTap;
};

}  // namespace sim
