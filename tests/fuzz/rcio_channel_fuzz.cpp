// Arbitrary channel-file text from the second-generation board's kernel driver, read as
// RCInput_Orvik2 and ADC_Orvik2 read it: one positioned read of at most 10 bytes and the
// leading decimal integer of what came back. The first input byte picks the channel, the rest
// is the file's content. What the control thread relies on is checked beside the sanitizers:
// the value is the leading integer of the first 10 bytes (up to a NUL byte) clamped to int,
// the same for both classes, the same on a second read (no file position), no other channel
// is disturbed and nothing is printed.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "StderrCapture.h"
#include "drivers/board2/ADC_Orvik2.h"
#include "drivers/board2/RCInput_Orvik2.h"
#include "sim/board/VirtualBoard.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr int kRcChannels = 14;
constexpr int kAdcChannels = 6;
constexpr size_t kReadBytes = 10;
constexpr int kNeighbourValue = 1500;

using fuzzing::require;

struct Fixture {
    sim::VirtualBoard board;
    std::vector<std::shared_ptr<sim::TextFile>> rcFiles;
    std::vector<std::shared_ptr<sim::TextFile>> adcFiles;
    RCInput_Orvik2 rc;
    ADC_Orvik2 adc;

    Fixture() {
        board.record().setEnabled(false);
        for (int n = 0; n < kRcChannels; ++n) {
            rcFiles.push_back(board.addTextFile("/sys/kernel/rcio/rcin/ch" + std::to_string(n),
                                                std::to_string(kNeighbourValue) + "\n"));
        }
        for (int n = 0; n < kAdcChannels; ++n) {
            adcFiles.push_back(board.addTextFile("/sys/kernel/rcio/adc/ch" + std::to_string(n),
                                                 std::to_string(kNeighbourValue) + "\n"));
        }
        board.install();
        StderrCapture quiet;
        rc.initialize();
        adc.initialize();
        require(quiet.text().empty());
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

// What the kernel's 10 bytes say, by the C library's own reading of a decimal number.
int expectedValue(const std::string& content) {
    std::string text = content.substr(0, kReadBytes);
    text = text.c_str();
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Fixture& f = fixture();
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    const int expected = expectedValue(content);
    const int rcChannel = data[0] % kRcChannels;
    const int adcChannel = data[0] % kAdcChannels;
    const int rcNeighbour = (rcChannel + 1) % kRcChannels;
    const int adcNeighbour = (adcChannel + 1) % kAdcChannels;

    f.rcFiles[rcChannel]->setText(content);
    f.adcFiles[adcChannel]->setText(content);
    StderrCapture messages;
    const int rcFirst = f.rc.read(rcChannel);
    const int rcSecond = f.rc.read(rcChannel);
    const int rcOther = f.rc.read(rcNeighbour);
    const int adcFirst = f.adc.read(adcChannel);
    const int adcSecond = f.adc.read(adcChannel);
    const int adcOther = f.adc.read(adcNeighbour);
    require(messages.text().empty());
    f.rcFiles[rcChannel]->setText(std::to_string(kNeighbourValue) + "\n");
    f.adcFiles[adcChannel]->setText(std::to_string(kNeighbourValue) + "\n");

    require(rcFirst == expected && rcSecond == expected);
    require(adcFirst == expected && adcSecond == expected);
    require(rcOther == kNeighbourValue && adcOther == kNeighbourValue);
    return 0;
}
