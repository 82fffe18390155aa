// Arbitrary receiver output through the scanner and parser, byte by byte as the receiver link
// reads it: on every complete frame the parser decodes into the caller's vector and the
// scanner is reset. Beside the sanitizers' checks, what the link relies on is checked here:
// the scanner's bookkeeping stays inside its buffer, a decoded frame is really sound, and a
// decode fills the vector with the number of values its message has or leaves it alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/common/UBXParser.h"
#include "drivers/common/UBXScanner.h"
#include "sim/chips/UbxFrame.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using fuzzing::require;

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

        const std::vector<double> before = values;
        const uint16_t key = parser.decodeMessage(values);
        const unsigned char* frame = scanner.getMessage();
        if (key == 0) {
            require(values == before);
        } else {
            std::vector<uint8_t> ck = sim::UbxFrame::checksum(frame + 2, length - 4);
            require(frame[0] == sim::UbxFrame::kSync1 && frame[1] == sim::UbxFrame::kSync2);
            require(ck[0] == frame[length - 2] && ck[1] == frame[length - 1]);
            require(key == (frame[2] << 8 | frame[3]));
            require(values.size() == (key == UBXParser::kNavPosllh ? 7u : 2u));
        }
        scanner.reset();
    }
    return 0;
}
