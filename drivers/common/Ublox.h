// The link to the u-blox receiver on SPI. It configures the receiver with UBX messages and
// clocks its output in one byte per transfer, feeding the scanner and letting the parser check
// and decode each complete frame. The receiver keeps its configuration; the link keeps only
// the scanner's partial frame from one call to the next.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivers/common/ReceiverLink.h"
#include "drivers/common/UBXParser.h"
#include "drivers/common/UBXScanner.h"

class Ublox : public ReceiverLink {
  public:
    // Creates a scanner and a parser of its own, released with the link.
    explicit Ublox(std::string name);
    // Uses the given scanner and parser, which stay the caller's and must outlive the link.
    Ublox(std::string name, UBXScanner* scan, UBXParser* pars);
    ~Ublox() override;

    Ublox(const Ublox&) = delete;
    Ublox& operator=(const Ublox&) = delete;

    // Each sends one configuration message and returns the transfer's result; negative on
    // failure. No acknowledgement is awaited.
    int enableNAV_POSLLH();
    int enableNAV_STATUS();
    int changeRate() override;

    // 1 when a sound UBX frame of any kind arrived within 512 bytes, else 0.
    int testConnection() override;
    // 1 when a message of the wanted kind was decoded into data within 512 bytes, else 0.
    int decodeSingleMessage(message_t msg, std::vector<double>& data) override;
    // Reads and decodes for ever.
    void decodeMessages();

    // The gpsFix and flags of the latest NAV-STATUS that any decoding call met on its way,
    // whatever it waited for; false before the first.
    bool lastNavigationStatus(uint8_t& gpsFix, uint8_t& flags) const override;

  private:
    int sendMessage(const unsigned char* bytes, unsigned int length);
    // Clocks in one byte and hands it to the scanner; returns the scanner's state.
    int readByte();
    void configureNavigationMessages();
    void noteNavigationStatus(uint16_t key, const std::vector<double>& data);

    std::string spi_device_name;
    UBXScanner* scanner;
    UBXParser* parser;
    std::unique_ptr<UBXScanner> owned_scanner;
    std::unique_ptr<UBXParser> owned_parser;
    int navigationStatus = -1;  // gpsFix | flags << 8
};
