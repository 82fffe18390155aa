// A u-blox receiver on an SPI chip select of the virtual board. Like the real chip's SPI port
// it clocks out 0xFF when it has nothing to send, and it reads every byte the host clocks in
// at the same time: UBX frames among the host's idle bytes are parsed and CFG-MSG and
// CFG-RATE obeyed and answered with ACK-ACK (or ACK-NAK for what it does not take). At each
// navigation solution it queues the messages enabled for its port (NAV-POSLLH, NAV-STATUS,
// NAV-VELNED), filled from the World's fix; how late and how scattered that fix is, is the
// World's business (see ReceiverSky). The board's fault injection makes it silent or absent; the
// methods below add the stream disturbances a real port shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/common/BoardMap.h"
#include "sim/board/ChipContext.h"
#include "sim/board/SpiDevice.h"
#include "sim/chips/UbxFrame.h"

namespace sim {

class UbloxReceiver : public SpiDevice {
  public:
    static constexpr const char* kDefaultDevice = BoardMap::kReceiverSpi;
    static constexpr uint16_t kDefaultPeriodMs = 1000;
    // What the port sends while its transmit buffer is empty.
    static constexpr uint8_t kIdleByte = 0xFF;
    // Frames that would overflow the port's transmit buffer are dropped whole.
    static constexpr size_t kTxBufferBytes = 4096;

    explicit UbloxReceiver(ChipContext context);

    void transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speedHz) override;

    // What the host has configured.
    uint16_t periodMs() const;
    // Output rate of a message on this port (0 off, n: every nth solution).
    uint8_t messageRate(uint8_t messageClass, uint8_t id) const;
    // Every sound UBX frame received from the host, whole, in order.
    std::vector<std::vector<uint8_t>> receivedFrames() const;
    // Frames from the host that failed their checksum and were ignored.
    size_t rejectedFrames() const;
    size_t pendingBytes() const;
    // Navigation solutions computed so far.
    uint64_t solutions() const;

    // Stream disturbances.
    // The next n navigation frames go out with a wrong checksum.
    void corruptNextFrames(int count);
    // An NMEA sentence goes out before every navigation frame.
    void setNmeaBetweenFrames(bool on);
    // NAV-DOP and an unknown class go out with every solution as well.
    void setOtherMessages(bool on);
    // NAV-POSLLH is never sent, whatever is enabled: a stream of NAV-STATUS alone.
    void setStatusOnly(bool on);
    // Bytes queued as they are, behind what is pending (junk, idle bytes, hand-made frames).
    void queueBytes(const std::vector<uint8_t>& bytes);
    // From now on the port plays this stream (a recorded capture) and then 0xFF; nothing
    // else is queued any more, though the host's configuration is still taken.
    void replay(std::vector<uint8_t> stream);
    bool replayFinished() const;

  private:
    void produceSolutions();
    void queueSolution();
    void queueFrame(std::vector<uint8_t> frame, bool navigation);
    void receive(uint8_t byte);
    void handleFrame(const std::vector<uint8_t>& frame);
    void handleCfgMsg(const uint8_t* payload, size_t length);
    void handleCfgRate(const uint8_t* payload, size_t length);
    uint64_t nowMs() const;
    uint8_t rateOf(uint8_t messageClass, uint8_t id) const;

    ChipContext context;
    mutable std::mutex mutex;

    std::deque<uint8_t> output;
    std::vector<uint8_t> replayStream;
    size_t replayPosition = 0;
    bool replaying = false;

    // Incoming frame assembly.
    std::vector<uint8_t> incoming;
    size_t incomingExpected = 0;
    std::vector<std::vector<uint8_t>> received;
    size_t rejected = 0;

    uint16_t measurementMs = kDefaultPeriodMs;
    uint16_t navigationRatio = 1;
    uint64_t startMs = 0;
    uint64_t lastEpoch = 0;
    uint64_t solutionCount = 0;
    std::map<uint16_t, uint8_t> rates;

    int corruptCount = 0;
    bool nmea = false;
    bool others = false;
    bool statusOnly = false;
};

}  // namespace sim
