/*
 * Exchanges bytes with the receiver over SPI and picks UBX frames out of the stream. Each received
 * byte goes through readByte() into the scanner; once a frame is complete, the parser takes it
 * from that same scanner, and only then is the scanner reset for the next one. testConnection()
 * and decodeMessages() first switch the navigation messages on, while decodeSingleMessage() sends
 * only idle bytes and relies on that having been done earlier.
 */
#include "Ublox.h"

#include <cstdio>
#include <utility>

#include "drivers/common/SPIdev.h"
#include "platform/Platform.h"

namespace {

// Every transfer of the link, configuration or read, runs at this clock.
constexpr unsigned int kSpiSpeedHz = 50000;
constexpr unsigned char kBitsPerWord = 8;
constexpr unsigned short kDelayUsecs = 0;

// What the link sends while it only listens.
constexpr unsigned char kIdleByte = 0x00;
// What the receiver clocks out when it has nothing to send.
constexpr unsigned char kReceiverIdle = 0xFF;
constexpr useconds_t kReadPauseMicros = 200;

// References keep the array type, so sizeof gives the length of the whole message; a pointer here
// would give the size of a pointer.
constexpr const auto& kCfgMsgNavPosllh = UBXMessages::CFG_MSG_ENABLE_NAV_POSLLH;
constexpr const auto& kCfgMsgNavStatus = UBXMessages::CFG_MSG_ENABLE_NAV_STATUS;
constexpr const auto& kCfgRate10Hz = UBXMessages::CFG_RATE_10HZ;

// Sizes both stack buffers in sendMessage(), so it must be no smaller than the longest message
// passed there.
constexpr unsigned int kLongestConfiguration = sizeof kCfgRate10Hz;

// A decoded NAV-STATUS: gpsFix, then flags.
constexpr size_t kStatusFields = 2;

constexpr const char* kConfigureFailed = "Could not configure ublox over SPI\n";

}  // namespace

Ublox::Ublox(std::string name)
    : spi_device_name(std::move(name)),
      scanner(nullptr),
      parser(nullptr),
      owned_scanner(std::make_unique<UBXScanner>()) {
    scanner = owned_scanner.get();
    // The parser keeps working on this scanner, so the scanner has to exist first. On destruction
    // the members go in reverse order, parser before scanner.
    owned_parser = std::make_unique<UBXParser>(scanner);
    parser = owned_parser.get();
}

Ublox::Ublox(std::string name, UBXScanner* scan, UBXParser* pars)
    : spi_device_name(std::move(name)), scanner(scan), parser(pars) {}

Ublox::~Ublox() = default;

int Ublox::sendMessage(const unsigned char* bytes, unsigned int length) {
    // The transfer wants writable buffers; what comes back meanwhile is not an answer.
    unsigned char tx[kLongestConfiguration];
    unsigned char rx[kLongestConfiguration];
    for (unsigned int i = 0; i < length; ++i) {
        tx[i] = bytes[i];
    }
    return SPIdev::transfer(spi_device_name.c_str(), tx, rx, length, kSpiSpeedHz, kBitsPerWord,
                            kDelayUsecs);
}

int Ublox::enableNAV_POSLLH() {
    return sendMessage(kCfgMsgNavPosllh, sizeof kCfgMsgNavPosllh);
}

int Ublox::enableNAV_STATUS() {
    return sendMessage(kCfgMsgNavStatus, sizeof kCfgMsgNavStatus);
}

int Ublox::changeRate() {
    return sendMessage(kCfgRate10Hz, sizeof kCfgRate10Hz);
}

int Ublox::readByte() {
    unsigned char tx = kIdleByte;
    // A failed transfer leaves the receive byte as it was; an idle byte frames nothing.
    unsigned char rx = kReceiverIdle;
    // The result is dropped on purpose of the loops: a failed transfer still uses up one read of
    // the budget, so a missing device ends in a 0 and not in a hang.
    SPIdev::transfer(spi_device_name.c_str(), &tx, &rx, 1, kSpiSpeedHz, kBitsPerWord, kDelayUsecs);
    return scanner->update(rx);
}

void Ublox::configureNavigationMessages() {
    if (enableNAV_POSLLH() < 0) {
        std::fputs(kConfigureFailed, stderr);
    }
    if (enableNAV_STATUS() < 0) {
        std::fputs(kConfigureFailed, stderr);
    }
}

int Ublox::testConnection() {
    configureNavigationMessages();
    // At 50 kHz a byte takes 160 µs on the wire, so 512 reads without a sound frame take at least
    // 82 ms.
    for (int i = 0; i < ReceiverLink::kReadBudget; ++i) {
        if (readByte() == UBXScanner::kFrameComplete) {
            const int sound = parser->checkMessage();
            scanner->reset();
            if (sound == 1) {
                return 1;
            }
        }
    }
    return 0;
}

int Ublox::decodeSingleMessage(message_t msg, std::vector<double>& data) {
    // Other kinds are turned down before anything is read, as waiting for them would spend the
    // whole budget.
    if (msg != NAV_POSLLH && msg != NAV_STATUS) {
        return 0;
    }
    for (int i = 0; i < ReceiverLink::kReadBudget; ++i) {
        if (readByte() == UBXScanner::kFrameComplete) {
            const uint16_t key = parser->decodeMessage(data);
            scanner->reset();
            // Noted before the kind is compared, so a status met while waiting for a position is
            // kept. The data counts for the caller only when 1 is returned.
            noteNavigationStatus(key, data);
            if (key == static_cast<uint16_t>(msg)) {
                return 1;
            }
        }
    }
    return 0;
}

void Ublox::noteNavigationStatus(uint16_t key, const std::vector<double>& data) {
    if (key == static_cast<uint16_t>(NAV_STATUS) && data.size() >= kStatusFields) {
        // A fix of 3 with flags 221 packs to 3 + 221 * 256 = 56579. Packed bytes are never
        // negative, which leaves -1 free to mean none yet.
        navigationStatus = static_cast<int>(data[0]) | (static_cast<int>(data[1]) << 8);
    }
}

bool Ublox::lastNavigationStatus(uint8_t& gpsFix, uint8_t& flags) const {
    if (navigationStatus < 0) {
        return false;
    }
    gpsFix = static_cast<uint8_t>(navigationStatus & 0xFF);
    flags = static_cast<uint8_t>(navigationStatus >> 8);
    return true;
}

void Ublox::decodeMessages() {
    configureNavigationMessages();
    std::vector<double> data;
    for (;;) {
        if (readByte() == UBXScanner::kFrameComplete) {
            parser->decodeMessage(data);
            scanner->reset();
        }
        platform::usleep(kReadPauseMicros);
    }
}
