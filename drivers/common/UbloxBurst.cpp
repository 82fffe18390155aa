#include "drivers/common/UbloxBurst.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "drivers/common/SPIdev.h"
#include "platform/Platform.h"

namespace {

// What the link sends while it only listens, and what the receiver sends when it has nothing
// to say: the receiver reads 0xFF from its host as nothing, too.
constexpr unsigned char kIdle = 0xFF;
// What a receiver that does not drive its data line at all reads as.
constexpr unsigned char kLineLow = 0x00;

// A decoded NAV-STATUS: gpsFix, then flags.
constexpr size_t kStatusFields = 2;

constexpr const char* kConfigureFailed = "Could not configure ublox over SPI\n";

bool nothingSaid(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != kIdle && bytes[i] != kLineLow) {
            return false;
        }
    }
    return true;
}

}  // namespace

UbloxBurst::UbloxBurst(std::string device) : device(std::move(device)) {}

UbloxBurst::~UbloxBurst() {
    if (node >= 0) {
        platform::close(node);
    }
}

int UbloxBurst::transfer(unsigned char* tx, unsigned char* rx, unsigned int length) {
    if (node < 0) {
        node = platform::open(device.c_str(), O_RDWR);
        if (node < 0) {
            reportOutage("does not open", errno);
            return -1;
        }
    }
    const int result =
        SPIdev::transferOn(node, tx, rx, length, kSpiSpeedHz, kBitsPerWord, kDelayUsecs);
    if (result < 0) {
        const int error = errno;
        // A node whose device went away keeps failing; a fresh open finds it again.
        platform::close(node);
        node = -1;
        reportOutage("failed", error);
        return result;
    }
    inOutage = false;
    return result;
}

void UbloxBurst::reportOutage(const char* what, int error) {
    if (inOutage) {
        return;
    }
    inOutage = true;
    std::fprintf(stderr, "Receiver link %s %s (%s); opening it again at the next read\n",
                 device.c_str(), what, std::strerror(error));
}

int UbloxBurst::sendMessage(const unsigned char* bytes, unsigned int length) {
    // Sent piece by piece, each no longer than a read; what comes back meanwhile is not an
    // answer.
    unsigned char tx[kBurstBytes];
    unsigned char rx[kBurstBytes];
    unsigned int sent = 0;
    while (sent < length) {
        const unsigned int piece = length - sent < kBurstBytes ? length - sent : kBurstBytes;
        std::memcpy(tx, bytes + sent, piece);
        const int result = transfer(tx, rx, piece);
        if (result < 0) {
            return result;
        }
        sent += piece;
    }
    return static_cast<int>(sent);
}

int UbloxBurst::enableNAV_POSLLH() {
    return sendMessage(UBXMessages::CFG_MSG_ENABLE_NAV_POSLLH,
                       sizeof UBXMessages::CFG_MSG_ENABLE_NAV_POSLLH);
}

int UbloxBurst::enableNAV_STATUS() {
    return sendMessage(UBXMessages::CFG_MSG_ENABLE_NAV_STATUS,
                       sizeof UBXMessages::CFG_MSG_ENABLE_NAV_STATUS);
}

int UbloxBurst::changeRate() {
    return sendMessage(UBXMessages::CFG_RATE_10HZ, sizeof UBXMessages::CFG_RATE_10HZ);
}

void UbloxBurst::configureNavigationMessages() {
    if (enableNAV_POSLLH() < 0) {
        std::fputs(kConfigureFailed, stderr);
    }
    if (enableNAV_STATUS() < 0) {
        std::fputs(kConfigureFailed, stderr);
    }
}

void UbloxBurst::readBurst() {
    // The previous transfer brought nothing (idle bytes, or none at all), and no frame is
    // under way: the receiver has nothing for now. Inside a frame such bytes are the frame's
    // own (a field of zeros or ones), and the rest of it follows at once.
    if (restBeforeRead && scanner.getPosition() == 0) {
        platform::usleep(kIdlePauseUs);
    }
    unsigned char tx[kBurstBytes];
    std::memset(tx, kIdle, sizeof tx);
    pendingFrom = 0;
    pendingTo = 0;
    if (transfer(tx, pending, kBurstBytes) == static_cast<int>(kBurstBytes)) {
        pendingTo = kBurstBytes;
    }
    restBeforeRead = pendingTo == 0 || nothingSaid(pending, pendingTo);
}

bool UbloxBurst::nextFrame(int& budget) {
    for (;;) {
        if (pendingFrom == pendingTo) {
            if (budget <= 0) {
                return false;
            }
            budget -= static_cast<int>(kBurstBytes);
            readBurst();
            continue;
        }
        size_t consumed = 0;
        const int state = scanner.scan(pending + pendingFrom, pendingTo - pendingFrom, &consumed);
        pendingFrom += consumed;
        if (state == UBXScanner::kFrameComplete) {
            return true;
        }
    }
}

int UbloxBurst::testConnection() {
    configureNavigationMessages();
    int budget = kReadBudget;
    while (nextFrame(budget)) {
        const int sound = parser.checkMessage();
        scanner.reset();
        if (sound == 1) {
            return 1;
        }
    }
    return 0;
}

int UbloxBurst::decodeSingleMessage(message_t msg, std::vector<double>& data) {
    if (msg != NAV_POSLLH && msg != NAV_STATUS) {
        return 0;
    }
    int budget = kReadBudget;
    while (nextFrame(budget)) {
        const uint16_t key = parser.decodeMessage(data);
        scanner.reset();
        noteNavigationStatus(key, data);
        if (key == static_cast<uint16_t>(msg)) {
            return 1;
        }
    }
    return 0;
}

void UbloxBurst::noteNavigationStatus(uint16_t key, const std::vector<double>& data) {
    if (key == static_cast<uint16_t>(NAV_STATUS) && data.size() >= kStatusFields) {
        navigationStatus = static_cast<int>(data[0]) | (static_cast<int>(data[1]) << 8);
    }
}

bool UbloxBurst::lastNavigationStatus(uint8_t& gpsFix, uint8_t& flags) const {
    if (navigationStatus < 0) {
        return false;
    }
    gpsFix = static_cast<uint8_t>(navigationStatus & 0xFF);
    flags = static_cast<uint8_t>(navigationStatus >> 8);
    return true;
}
