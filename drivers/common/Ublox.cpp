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

// Bytes clocked in per call before giving up: room for the 36-byte NAV-POSLLH frame among
// whatever else the receiver sends, while a silent receiver costs a bounded time.
constexpr int kReadBudget = 512;
// What the link sends while it only listens.
constexpr unsigned char kIdleByte = 0x00;
// What the receiver clocks out when it has nothing to send.
constexpr unsigned char kReceiverIdle = 0xFF;
constexpr useconds_t kReadPauseMicros = 200;

// CFG-MSG (class 0x06, id 0x01), payload: class and id of the message configured, then its
// rate: once per navigation solution on the port the request came over.
constexpr unsigned char kCfgMsgNavPosllh[] = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00,
                                              0x01, 0x02, 0x01, 0x0E, 0x47};
constexpr unsigned char kCfgMsgNavStatus[] = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00,
                                              0x01, 0x03, 0x01, 0x0F, 0x49};
// CFG-RATE (class 0x06, id 0x08), payload: measRate 100 ms, navRate 1 solution per
// measurement, timeRef GPS time.
constexpr unsigned char kCfgRate10Hz[] = {0xB5, 0x62, 0x06, 0x08, 0x06, 0x00, 0x64,
                                          0x00, 0x01, 0x00, 0x01, 0x00, 0x7A, 0x12};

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
    for (int i = 0; i < kReadBudget; ++i) {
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
    if (msg != NAV_POSLLH && msg != NAV_STATUS) {
        return 0;
    }
    for (int i = 0; i < kReadBudget; ++i) {
        if (readByte() == UBXScanner::kFrameComplete) {
            const uint16_t key = parser->decodeMessage(data);
            scanner->reset();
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
