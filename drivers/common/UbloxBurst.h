// The link to the u-blox receiver that clocks its output in several bytes at a time. The
// one-byte link (Ublox) pays an open, a transfer and a close for every byte and polls without
// rest, whatever the receiver has to say; this link keeps the receiver's node open, reads
// eight bytes a transfer, hands them to the scanner's buffer path and rests a little after a
// transfer that brought only idle bytes (0xFF, or 0x00 from a line nobody drives) between
// frames. The frames, the parser and what the calls return are the one-byte link's.
//
// The receiver shares the Pi's one SPI controller with the inertial sensors, so no transfer
// holds the bus for more than eight bytes at the receiver's 50 kHz: 1.28 ms, about a sixth of
// an attitude pass. Configuration messages go out in pieces of that size; the receiver takes
// its SPI input as a byte stream, whatever the chip select does between bytes.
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
    // Bytes a transfer: 8 × 8 bits at 50 kHz hold the bus for 1.28 ms.
    static constexpr unsigned int kBurstBytes = 8;
    // The rest after a transfer of nothing but idle bytes. At ten solutions a second the
    // receiver has a few bytes ready by then; it is what keeps the calls through the kernel
    // to a few hundred a second while the receiver is quiet.
    static constexpr unsigned int kIdlePauseUs = 5000;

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
