// The link to the u-blox receiver that clocks its output in several bytes at a time. The
// one-byte link (Ublox) pays an open, a transfer and a close for every byte and polls without
// rest, whatever the receiver has to say; this link keeps the receiver's node open, reads
// eight bytes a transfer, hands them to the scanner's buffer path and rests a little after a
// transfer that brought only idle bytes (0xFF, or 0x00 from a line nobody drives) between
// frames. The frames, the parser and what the calls return are the one-byte link's.
//
// The receiver shares the Pi's one SPI controller with the inertial sensors, and a transfer
// holds the bus until its last byte is out: the attitude pass's reads wait behind it. At the
// one-byte link's 50 kHz eight bytes would hold it 1.28 ms, and while frames flow the link
// reads back to back, so each of a pass's eight sensor reads could wait that long. This link
// clocks at 1 MHz, the inertial sensors' own clock: u-blox's data sheets give the receivers'
// SPI port up to 5.5 MHz and 125 kB/s, and eight bytes then hold the bus 64 µs, less than one
// of the one-byte link's transfers (160 µs). Configuration messages go out in pieces of eight
// bytes too; the receiver takes its SPI input as a byte stream, whatever the chip select does
// between bytes.
//
// A node that fails is closed and opened again on the next transfer, with one line on
// standard error for each outage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/common/ReceiverLink.h"
#include "drivers/common/UBXParser.h"
#include "drivers/common/UBXScanner.h"

class UbloxBurst : public ReceiverLink {
  public:
    // Bytes a transfer, and its clock: 8 × 8 bits at 1 MHz hold the bus for 64 µs.
    static constexpr unsigned int kBurstBytes = 8;
    static constexpr unsigned int kSpiSpeedHz = 1000000;
    static constexpr unsigned char kBitsPerWord = 8;
    static constexpr unsigned short kDelayUsecs = 0;
    // The rest after a transfer of nothing but idle bytes: a tenth of the time between two of
    // the receiver's solutions, so a fix waits at most that long to be read, while a quiet
    // receiver costs about a hundred transfers a second.
    static constexpr unsigned int kIdlePauseUs = 10000;

    // Opens nothing yet: the node is opened by the first transfer.
    explicit UbloxBurst(std::string device);
    // Closes the node if it is open.
    ~UbloxBurst() override;

    UbloxBurst(const UbloxBurst&) = delete;
    UbloxBurst& operator=(const UbloxBurst&) = delete;

    // Each sends one configuration message and returns the bytes sent, or the negative
    // result of the first transfer that failed.
    int enableNAV_POSLLH();
    int enableNAV_STATUS();
    int changeRate() override;

    int testConnection() override;
    int decodeSingleMessage(message_t msg, std::vector<double>& data) override;
    bool lastNavigationStatus(uint8_t& gpsFix, uint8_t& flags) const override;

  private:
    // One transfer on the kept node, opening it first when it is closed. On failure the node
    // is closed and the outage reported once; the result is negative.
    int transfer(unsigned char* tx, unsigned char* rx, unsigned int length);
    void reportOutage(const char* what, int error);
    int sendMessage(const unsigned char* bytes, unsigned int length);
    void configureNavigationMessages();
    // One read transfer into the pending bytes, after a rest when the one before brought only
    // idle bytes outside a frame (a failed one brings none).
    void readBurst();
    // Feeds pending bytes to the scanner and reads more, within the call's budget of bytes
    // read, until a frame completes (true) or the budget is spent (false).
    bool nextFrame(int& budget);
    void noteNavigationStatus(uint16_t key, const std::vector<double>& data);

    std::string device;
    int node = -1;
    bool inOutage = false;
    UBXScanner scanner;
    UBXParser parser{&scanner};
    // Bytes read but not yet handed to the scanner: what followed a frame in its transfer.
    unsigned char pending[kBurstBytes] = {};
    size_t pendingFrom = 0;
    size_t pendingTo = 0;
    bool restBeforeRead = false;
    int navigationStatus = -1;  // gpsFix | flags << 8
};
