// Arbitrary datagrams from the network through the telemetry's parser. Beside the sanitizers'
// checks: every frame it takes lies inside the datagram, holds its checksum, and reads the
// same when framed again (up to the zeros a frame leaves off its payload's end).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flight/telemetry/MavlinkFrame.h"
#include "flight/telemetry/MavlinkMessages.h"
#include "flight/telemetry/MavlinkParser.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using fuzzing::require;

bool samePayload(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) {
    const size_t longest = aLength > bLength ? aLength : bLength;
    for (size_t i = 0; i < longest; ++i) {
        const uint8_t x = i < aLength ? a[i] : 0;
        const uint8_t y = i < bLength ? b[i] : 0;
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MavlinkParser parser(mavlink::crcExtraOf);
    parser.begin(data, size);
    size_t frames = 0;
    while (parser.next()) {
        ++frames;
        require(frames <= size / (MavlinkFrame::kHeaderLengthV1 + MavlinkFrame::kChecksumLength));
        const uint8_t* payload = parser.payload();
        const size_t length = parser.payloadLength();
        require(payload >= data && payload + length <= data + size);
        require(length <= MavlinkFrame::kMaxPayload);
        const int extra = mavlink::crcExtraOf(parser.messageId());
        require(extra >= 0);

        MavlinkFrame framer;
        uint8_t again[MavlinkFrame::kMaxFrame];
        const size_t n =
            framer.encode(parser.messageId(), static_cast<uint8_t>(extra), payload, length, again);
        MavlinkParser reparse(mavlink::crcExtraOf);
        reparse.begin(again, n);
        require(reparse.next());
        require(reparse.messageId() == parser.messageId());
        require(samePayload(reparse.payload(), reparse.payloadLength(), payload, length));
        require(!reparse.next());
    }
    return 0;
}
