// Arbitrary bytes as /proc/cpuinfo, read by Orvik::Pin::getRaspberryPiVersion to find where
// the GPIO block lies. The reader takes the stream in pieces of at most 49 characters (a
// piece ends after a line end), looks only at pieces that contain "Hardware", and there at
// the chip names in the order BCM2835 (3), BCM2709 (2), BCM2708 (1). Checked beside the
// sanitizers: the generation is what a plain walk over the same pieces finds, and the
// "Could not detect" message appears exactly when the walk finds nothing, once, and nothing
// else is printed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "StderrCapture.h"
#include "drivers/common/Pin.h"
#include "sim/board/VirtualBoard.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr size_t kPieceChars = 49;
constexpr const char* kDefaultMessage = "Could not detect RPi version, defaulting to 1\n";

using fuzzing::require;

using fuzzing::board;

// 0 when no piece names a known chip.
int expectedGeneration(const std::string& content) {
    size_t start = 0;
    while (start < content.size()) {
        size_t end = start;
        while (end < content.size() && end - start < kPieceChars) {
            if (content[end++] == '\n') {
                break;
            }
        }
        // The reader sees each piece as a C string: a NUL byte ends it early.
        const std::string piece = content.substr(start, end - start).c_str();
        start = end;
        if (piece.find("Hardware") == std::string::npos) {
            continue;
        }
        if (piece.find("BCM2835") != std::string::npos) {
            return 3;
        }
        if (piece.find("BCM2709") != std::string::npos) {
            return 2;
        }
        if (piece.find("BCM2708") != std::string::npos) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    board().addTextFile(sim::VirtualBoard::kCpuinfo, content);

    StderrCapture messages;
    const int generation = Orvik::Pin(4).getRaspberryPiVersion();
    const std::string printed = messages.text();

    const int expected = expectedGeneration(content);
    if (expected == 0) {
        require(generation == 1);
        require(printed == kDefaultMessage);
    } else {
        require(generation == expected);
        require(printed.empty());
    }
    return 0;
}
