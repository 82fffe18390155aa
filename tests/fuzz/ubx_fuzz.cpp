// Arbitrary receiver output through the scanner and parser, byte by byte as the receiver link
// reads it: on every complete frame the parser decodes into the caller's vector and the
// scanner is reset. Beside the sanitizers' checks, what the link relies on is checked here:
// the scanner's bookkeeping stays inside its buffer, the parser calls a frame sound exactly
// when the plain byte-wise checksum matches, and a decode fills the vector with the number of
// values its message has or leaves it alone.
// Then the same bytes go through the buffer entry point, as one buffer and in pieces whose
// lengths the bytes themselves give: wherever scan() returns, the scanner must be exactly as
// update() leaves it after the same bytes, and it must stop at the byte that completes a frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/common/UBXParser.h"
#include "drivers/common/UBXScanner.h"
#include "sim/chips/UbxFrame.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using fuzzing::require;

// Longest piece handed to scan() at once in the second pass: long enough to hold whole frames,
// short enough to split many.
constexpr size_t kLongestPiece = 48;

void requireAlike(UBXScanner& a, UBXScanner& b) {
    require(a.getPosition() == b.getPosition());
    require(a.getMessageLength() == b.getMessageLength());
    require(std::memcmp(a.getMessage(), b.getMessage(), UBXScanner::buffer_length) == 0);
}

void bufferAgainstBytes(const uint8_t* data, size_t size, bool whole) {
    UBXScanner bytewise;
    UBXScanner buffered;
    size_t fed = 0;
    while (fed < size) {
        const size_t piece =
            whole ? size - fed : std::min(size - fed, 1 + data[fed] % kLongestPiece);
        size_t used = 0;
        const int scanned = buffered.scan(data + fed, piece, &used);
        require(used >= 1 && used <= piece);
        int state = UBXScanner::kSync1;
        for (size_t j = 0; j < used; ++j) {
            state = bytewise.update(data[fed + j]);
            require(state != UBXScanner::kFrameComplete || j + 1 == used);
        }
        require(scanned == state);
        requireAlike(bytewise, buffered);
        if (state == UBXScanner::kFrameComplete) {
            bytewise.reset();
            buffered.reset();
        }
        fed += used;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UBXScanner scanner;
    UBXParser parser(&scanner);
    std::vector<double> values;
    for (size_t i = 0; i < size; ++i) {
        const int state = scanner.update(data[i]);
        require(state >= UBXScanner::kSync1 && state <= UBXScanner::kFrameComplete);
        require(scanner.getPosition() < UBXScanner::buffer_length);
        if (state != UBXScanner::kFrameComplete) {
            require(scanner.getMessageLength() == 0);
            continue;
        }
        const uint32_t length = scanner.getMessageLength();
        require(length >= UBXScanner::kFrameOverhead && length == scanner.getPosition());

        const unsigned char* frame = scanner.getMessage();
        // The parser's checksum, summed in words, against the plain byte-wise one.
        const std::vector<uint8_t> ck = sim::UbxFrame::checksum(frame + 2, length - 4);
        const bool sound = frame[0] == sim::UbxFrame::kSync1 && frame[1] == sim::UbxFrame::kSync2 &&
                           ck[0] == frame[length - 2] && ck[1] == frame[length - 1];
        require(parser.checkMessage() == (sound ? 1 : 0));

        const std::vector<double> before = values;
        const uint16_t key = parser.decodeMessage(values);
        if (key == 0) {
            require(values == before);
        } else {
            require(sound);
            require(key == (frame[2] << 8 | frame[3]));
            require(values.size() == (key == UBXParser::kNavPosllh ? 7u : 2u));
        }
        scanner.reset();
    }
    bufferAgainstBytes(data, size, true);
    bufferAgainstBytes(data, size, false);
    return 0;
}
