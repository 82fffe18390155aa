/*
 * Plays a GNSS receiver whose work is driven entirely by the host's SPI transfers; there is no
 * thread of its own. Each transfer first queues the solutions that have fallen due by the clock,
 * then swaps bytes one by one: one out of the output queue or the replay stream, one into the
 * frame assembly. A complete, sound frame goes on to the configuration handlers, which change
 * rates and period and queue their replies behind the pending output. The public methods lock the
 * mutex, and the private ones rely on that.
 */
#include "sim/chips/UbloxReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace sim {

namespace {

// UBX on the wire: two sync bytes, class, id, two length bytes, payload, two checksum bytes.
constexpr size_t kHeaderLength = 6;
constexpr size_t kFrameOverhead = 8;
// Longer frames from the host are not configuration; the assembly gives them up.
constexpr size_t kLongestIncomingPayload = 1024;

// CFG-MSG payload forms: poll (class, id), rate on the port the request came over (class,
// id, rate), rates on all six ports (class, id, rate per port).
constexpr size_t kCfgMsgPollLength = 2;
constexpr size_t kCfgMsgCurrentPortLength = 3;
constexpr size_t kCfgMsgAllPortsLength = 8;
// Port numbers: 0 I2C, 1 UART1, 2 UART2, 3 USB, 4 SPI.
constexpr size_t kSpiPort = 4;
// CFG-RATE payload: measRate (ms), navRate (measurements per solution), timeRef.
constexpr size_t kCfgRateLength = 6;
constexpr uint16_t kTimeRefGps = 1;

// Solutions a large clock step may owe at once; older ones are lost as on a real port whose
// host stops reading.
constexpr uint64_t kMaxCatchUpSolutions = 16;

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
constexpr double kHalfTurnDeg = 180.0;

// One bit of CK_A flipped makes a frame that fails its check.
constexpr uint8_t kChecksumFlip = 0x01;

// Extra traffic for setOtherMessages: a NAV-DOP and a TIM-TP as real receivers interleave.
constexpr size_t kNavDopPayloadLength = UBXMessages::NAV_DOP_PAYLOAD;
constexpr size_t kTimTpPayloadLength = UBXMessages::TIM_TP_PAYLOAD;

// Class and id make one map key: class 0x06 with id 0x01 gives 0x0601.
uint16_t key(uint8_t messageClass, uint8_t id) {
    return static_cast<uint16_t>(messageClass << 8 | id);
}

// NaN becomes 0, and the limits are applied before the cast, because converting a double that is
// out of range is undefined in C++.
int32_t toInt32(double value) {
    if (!(value == value)) {
        return 0;
    }
    double rounded = std::round(value);
    rounded = std::min(rounded, static_cast<double>(std::numeric_limits<int32_t>::max()));
    rounded = std::max(rounded, static_cast<double>(std::numeric_limits<int32_t>::min()));
    return static_cast<int32_t>(rounded);
}

uint32_t toUint32(double value) {
    if (!(value == value) || value <= 0.0) {
        return 0;
    }
    double rounded = std::round(value);
    rounded = std::min(rounded, static_cast<double>(std::numeric_limits<uint32_t>::max()));
    return static_cast<uint32_t>(rounded);
}

// The checksum is the XOR of the characters between "$" and "*", written as two hex digits.
std::vector<uint8_t> nmeaSentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum & 0xFFu);
    std::string sentence = "$" + body + tail;
    return std::vector<uint8_t>(sentence.begin(), sentence.end());
}

// Scales to the message's integer units, 1e-7 degrees and millimetres: 47.5 degrees become
// 475000000, and 12.3456 m become 12346.
UbxFrame::Posllh positionOf(const GnssFix& fix) {
    UbxFrame::Posllh p;
    p.iTOW = fix.timeOfWeekMs;
    p.lon = toInt32(fix.longitudeDeg * 1e7);
    p.lat = toInt32(fix.latitudeDeg * 1e7);
    p.height = toInt32(fix.heightEllipsoidM * 1000.0);
    p.hMSL = toInt32(fix.heightMslM * 1000.0);
    p.hAcc = toUint32(fix.horizontalAccuracyM * 1000.0);
    p.vAcc = toUint32(fix.verticalAccuracyM * 1000.0);
    return p;
}

// Speeds and the course derive from the three velocity components, as the receiver derives
// them from its own solution; the course's accuracy follows from the speed's, and is the whole
// half turn when the receiver stands still.
UbxFrame::Velned velocityOf(const GnssFix& fix) {
    const double north = fix.velocityNorthMs;
    const double east = fix.velocityEastMs;
    const double down = fix.velocityDownMs;
    const double ground = std::hypot(north, east);
    // With east as the first argument the angle runs clockwise from north. Flying due west gives
    // -90, which the next step turns into 270.
    double course = std::atan2(east, north) * kDegreesPerRadian;
    if (course < 0.0) {
        course += 360.0;
    }
    // The course error is the angle the speed error spans at the current ground speed: 0.5 m/s at
    // 5 m/s is about 5.7 degrees.
    const double courseAccuracy =
        ground > 0.0
            ? std::min(kHalfTurnDeg, std::atan2(fix.speedAccuracyMs, ground) * kDegreesPerRadian)
            : kHalfTurnDeg;
    UbxFrame::Velned v;
    v.iTOW = fix.timeOfWeekMs;
    // Speeds go out in cm/s and angles in 1e-5 degrees.
    v.velN = toInt32(north * 100.0);
    v.velE = toInt32(east * 100.0);
    v.velD = toInt32(down * 100.0);
    v.speed = toUint32(std::sqrt(ground * ground + down * down) * 100.0);
    v.gSpeed = toUint32(ground * 100.0);
    v.heading = toInt32(course * 1e5);
    v.sAcc = toUint32(fix.speedAccuracyMs * 100.0);
    v.cAcc = toUint32(courseAccuracy * 1e5);
    return v;
}

}  // namespace

UbloxReceiver::UbloxReceiver(ChipContext context) : context(context) {
    startMs = nowMs();
    // Counting starts at the current epoch, so no solutions are owed for the time before the
    // receiver existed.
    lastEpoch = startMs / kDefaultPeriodMs;
}

uint64_t UbloxReceiver::nowMs() const {
    return context.nowMicros() / 1000u;
}

void UbloxReceiver::transfer(const uint8_t* tx, uint8_t* rx, size_t length, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex);
    // Done before the first byte is swapped, so a solution that has just fallen due can already go
    // out in this transfer.
    produceSolutions();
    for (size_t i = 0; i < length; ++i) {
        uint8_t out = kIdleByte;
        if (replaying) {
            if (replayPosition < replayStream.size()) {
                out = replayStream[replayPosition++];
            }
        } else if (!output.empty()) {
            // The outgoing byte is chosen before the incoming one is parsed, as both cross the bus
            // at once; a reply can therefore start with the next byte at the earliest.
            out = output.front();
            output.pop_front();
        }
        rx[i] = out;
        receive(tx[i]);
    }
}

// Epochs are whole periods of the clock. With a period of 200 ms, 1190 ms lies in epoch 5 and 1210
// ms in epoch 6, so one solution is due between them. After a pause of 10 s, 50 would be due; 16
// are queued and the rest skipped, because lastEpoch moves on all the way.
void UbloxReceiver::produceSolutions() {
    const uint64_t period = static_cast<uint64_t>(measurementMs) * navigationRatio;
    const uint64_t epoch = nowMs() / period;
    if (epoch <= lastEpoch) {
        // A clock set back (a test installing its virtual clock) starts the count afresh.
        lastEpoch = epoch;
        return;
    }
    uint64_t due = std::min(epoch - lastEpoch, kMaxCatchUpSolutions);
    lastEpoch = epoch;
    while (due-- > 0) {
        queueSolution();
    }
}

void UbloxReceiver::queueSolution() {
    // Counted even if no message is due, so that the rates below divide a steady sequence.
    const uint64_t solution = solutionCount++;
    auto due = [&](uint8_t messageClass, uint8_t id) {
        const uint8_t rate = rateOf(messageClass, id);
        // A rate of 5 picks solutions 0, 5, 10 and so on. The test for 0 must stay first, as it
        // guards the modulo.
        return rate != 0 && solution % rate == 0;
    };
    const bool posllh = due(UbxFrame::kClassNav, UbxFrame::kIdNavPosllh) && !statusOnly;
    const bool status = due(UbxFrame::kClassNav, UbxFrame::kIdNavStatus);
    const bool velned = due(UbxFrame::kClassNav, UbxFrame::kIdNavVelned);
    // Leaving here also skips the extra messages, which accompany only solutions with a navigation
    // message due.
    if (!posllh && !status && !velned) {
        return;
    }
    // One snapshot for every message of the solution, as one epoch of a real receiver.
    const GnssFix fix = context.world().snapshot().gnss;
    if (posllh) {
        queueFrame(UbxFrame::navPosllh(positionOf(fix)), true);
    }
    if (status) {
        UbxFrame::Status s;
        s.iTOW = fix.timeOfWeekMs;
        s.gpsFix = fix.fixType;
        s.flags = fix.statusFlags;
        // Milliseconds since the receiver was constructed, wrapping at 32 bits after some 49 days.
        s.msss = static_cast<uint32_t>((nowMs() - startMs) & 0xFFFFFFFFu);
        queueFrame(UbxFrame::navStatus(s), true);
    }
    if (velned) {
        queueFrame(UbxFrame::navVelned(velocityOf(fix)), true);
    }
    if (others) {
        queueFrame(UbxFrame::build(UbxFrame::kClassNav, UbxFrame::kIdNavDop,
                                   std::vector<uint8_t>(kNavDopPayloadLength, 0x10)),
                   false);
        queueFrame(UbxFrame::build(UbxFrame::kClassTim, UbxFrame::kIdTimTp,
                                   std::vector<uint8_t>(kTimTpPayloadLength, 0)),
                   false);
    }
}

// The navigation flag marks the frames that the NMEA and checksum disturbances apply to; replies
// and extra messages pass undisturbed. During a replay everything is discarded, acknowledgements
// included.
void UbloxReceiver::queueFrame(std::vector<uint8_t> frame, bool navigation) {
    if (replaying) {
        return;
    }
    if (navigation && nmea) {
        std::vector<uint8_t> sentence = nmeaSentence("GNTXT,01,01,02,emulated receiver");
        if (output.size() + sentence.size() <= kTxBufferBytes) {
            output.insert(output.end(), sentence.begin(), sentence.end());
        }
    }
    if (navigation && corruptCount > 0) {
        --corruptCount;
        // The last two bytes are the checksum, so this one is CK_A; the payload stays intact.
        frame[frame.size() - 2] ^= kChecksumFlip;
    }
    // A frame goes in whole or not at all, so the host never sees one cut short. With 4070 bytes
    // pending, a 36-byte frame is dropped while a 10-byte acknowledgement still fits.
    if (output.size() + frame.size() > kTxBufferBytes) {
        return;
    }
    output.insert(output.end(), frame.begin(), frame.end());
}

// The length of incoming is the state of the assembly: empty waits for the first sync byte, one
// byte for the second, and from then on bytes are collected until the expected size is reached.
void UbloxReceiver::receive(uint8_t byte) {
    if (incoming.empty()) {
        // Idle bytes (0x00 or 0xFF) and anything else before a sync byte are not a message.
        if (byte == UbxFrame::kSync1) {
            incoming.push_back(byte);
        }
        return;
    }
    if (incoming.size() == 1) {
        if (byte == UbxFrame::kSync2) {
            // A repeated first sync byte keeps the assembly waiting, since the later one may be
            // the true start of a frame.
            incoming.push_back(byte);
        } else if (byte != UbxFrame::kSync1) {
            incoming.clear();
        }
        return;
    }
    incoming.push_back(byte);
    if (incoming.size() == kHeaderLength) {
        // The length field is complete only with the sixth byte. Giving up here returns to the
        // search for a sync byte, which then runs through the rest of the oversized frame.
        const size_t payload = UbxFrame::getU16(&incoming[4]);
        if (payload > kLongestIncomingPayload) {
            incoming.clear();
            return;
        }
        incomingExpected = payload + kFrameOverhead;
    }
    // Until the header is complete, incomingExpected still holds the previous frame's size, hence
    // the first condition.
    if (incoming.size() > kHeaderLength && incoming.size() == incomingExpected) {
        // The checksum covers class, id, length and payload, leaving out two sync and two checksum
        // bytes: 7 of the 11 bytes of a frame with a 3-byte payload.
        std::vector<uint8_t> ck = UbxFrame::checksum(&incoming[2], incoming.size() - 4);
        if (ck[0] == incoming[incoming.size() - 2] && ck[1] == incoming.back()) {
            received.push_back(incoming);
            handleFrame(incoming);
        } else {
            ++rejected;
        }
        incoming.clear();
    }
}

void UbloxReceiver::handleFrame(const std::vector<uint8_t>& frame) {
    const uint8_t messageClass = frame[2];
    const uint8_t id = frame[3];
    const uint8_t* payload = frame.data() + kHeaderLength;
    const size_t length = frame.size() - kFrameOverhead;
    // Sound frames of other classes are kept in received but get no answer.
    if (messageClass != UbxFrame::kClassCfg) {
        return;
    }
    if (id == UbxFrame::kIdCfgMsg) {
        handleCfgMsg(payload, length);
    } else if (id == UbxFrame::kIdCfgRate) {
        handleCfgRate(payload, length);
    } else {
        queueFrame(UbxFrame::ack(messageClass, id, false), false);
    }
}

void UbloxReceiver::handleCfgMsg(const uint8_t* payload, size_t length) {
    const uint8_t cls = UbxFrame::kClassCfg;
    const uint8_t id = UbxFrame::kIdCfgMsg;
    // A poll is answered in the six-port form with only the SPI entry filled, followed by the
    // acknowledgement.
    if (length == kCfgMsgPollLength) {
        uint8_t rate = rateOf(payload[0], payload[1]);
        std::vector<uint8_t> reply{payload[0], payload[1], 0, 0, 0, 0, 0, 0};
        reply[2 + kSpiPort] = rate;
        queueFrame(UbxFrame::build(cls, id, reply), false);
        queueFrame(UbxFrame::ack(cls, id), false);
        return;
    }
    uint8_t rate = 0;
    if (length == kCfgMsgCurrentPortLength) {
        rate = payload[2];
    } else if (length == kCfgMsgAllPortsLength) {
        rate = payload[2 + kSpiPort];
    } else {
        // Refused before rates is touched, so a payload of odd length changes nothing.
        queueFrame(UbxFrame::ack(cls, id, false), false);
        return;
    }
    rates[key(payload[0], payload[1])] = rate;
    queueFrame(UbxFrame::ack(cls, id), false);
}

void UbloxReceiver::handleCfgRate(const uint8_t* payload, size_t length) {
    const uint8_t cls = UbxFrame::kClassCfg;
    const uint8_t id = UbxFrame::kIdCfgRate;
    if (length == 0) {
        std::vector<uint8_t> reply;
        UbxFrame::putU16(reply, measurementMs);
        UbxFrame::putU16(reply, navigationRatio);
        UbxFrame::putU16(reply, kTimeRefGps);
        queueFrame(UbxFrame::build(cls, id, reply), false);
        queueFrame(UbxFrame::ack(cls, id), false);
        return;
    }
    // A wrong length reads as 0 and so shares the refusal of a zero rate. Zero must not get
    // through, because produceSolutions() divides by the product of the two.
    const uint16_t measRate = length == kCfgRateLength ? UbxFrame::getU16(payload) : 0;
    const uint16_t navRate = length == kCfgRateLength ? UbxFrame::getU16(payload + 2) : 0;
    if (measRate == 0 || navRate == 0) {
        queueFrame(UbxFrame::ack(cls, id, false), false);
        return;
    }
    // The period and lastEpoch have to change together, because epoch numbers count periods. Going
    // from 1000 ms to 200 ms at time 10000 turns epoch 10 into 50; with the old number kept, 40
    // solutions would seem due at once.
    measurementMs = measRate;
    navigationRatio = navRate;
    // Solutions follow the new period from the next boundary on.
    lastEpoch = nowMs() / (static_cast<uint64_t>(measurementMs) * navigationRatio);
    queueFrame(UbxFrame::ack(cls, id), false);
}

uint16_t UbloxReceiver::periodMs() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<uint16_t>(measurementMs * navigationRatio);
}

uint8_t UbloxReceiver::messageRate(uint8_t messageClass, uint8_t id) const {
    std::lock_guard<std::mutex> lock(mutex);
    return rateOf(messageClass, id);
}

// Takes no lock, as its callers hold the mutex already and std::mutex cannot be locked twice by
// one thread. A message that was never configured counts as off.
uint8_t UbloxReceiver::rateOf(uint8_t messageClass, uint8_t id) const {
    auto it = rates.find(key(messageClass, id));
    return it == rates.end() ? 0 : it->second;
}

std::vector<std::vector<uint8_t>> UbloxReceiver::receivedFrames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

size_t UbloxReceiver::rejectedFrames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return rejected;
}

size_t UbloxReceiver::pendingBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (replaying) {
        return replayStream.size() - replayPosition;
    }
    return output.size();
}

uint64_t UbloxReceiver::solutions() const {
    std::lock_guard<std::mutex> lock(mutex);
    return solutionCount;
}

void UbloxReceiver::corruptNextFrames(int count) {
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces what is left of an earlier count instead of adding to it.
    corruptCount = count;
}

void UbloxReceiver::setNmeaBetweenFrames(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    nmea = on;
}

void UbloxReceiver::setOtherMessages(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    others = on;
}

void UbloxReceiver::setStatusOnly(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    statusOnly = on;
}

void UbloxReceiver::queueBytes(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    // Not held to kTxBufferBytes. While more than that is pending, queueFrame() drops every frame
    // until the host has read enough.
    output.insert(output.end(), bytes.begin(), bytes.end());
}

// Pending output is thrown away, and no method ends a replay, so the receiver stays in this mode.
// Solutions are still counted meanwhile.
void UbloxReceiver::replay(std::vector<uint8_t> stream) {
    std::lock_guard<std::mutex> lock(mutex);
    output.clear();
    replayStream = std::move(stream);
    replayPosition = 0;
    replaying = true;
}

bool UbloxReceiver::replayFinished() const {
    std::lock_guard<std::mutex> lock(mutex);
    // An empty stream counts as finished at once; without a replay the answer is false.
    return replaying && replayPosition >= replayStream.size();
}

}  // namespace sim
