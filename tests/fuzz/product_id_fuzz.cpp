// Arbitrary bytes as the device tree's board identification, read through read_file with
// "%x" and through get_orvik_version, as the RC factories of the control thread ask for the
// board generation. Checked beside the sanitizers: read_file converts one item or none and
// reports no error for a file that opens and reads; what it converts is what the C library's
// own "%x" makes of the same bytes (up to a NUL byte, where the device tree ends its text);
// get_orvik_version returns that number, or kUnknownOrvikVersion when nothing converts; and
// neither prints anything.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "StderrCapture.h"
#include "drivers/common/BoardUtil.h"
#include "sim/board/VirtualBoard.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using fuzzing::require;

using fuzzing::board;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    board().addTextFile(sim::VirtualBoard::kProductId, content);

    StderrCapture messages;
    int scanned = -12345;
    const int count = read_file(sim::VirtualBoard::kProductId, "%x", &scanned);
    const int version = get_orvik_version();
    require(messages.text().empty());

    int expected = -12345;
    const int expectedCount = std::sscanf(content.c_str(), "%x", &expected);
    require(count == 0 || count == 1);
    require((count == 1) == (expectedCount == 1));
    if (count == 1) {
        require(scanned == expected);
        require(version == scanned);
    } else {
        require(scanned == -12345);
        require(version == kUnknownOrvikVersion);
    }
    return 0;
}
