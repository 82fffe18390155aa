// Arbitrary bytes as the run counter file, through what the start-up does with it: read the
// number (readRunCounter), take the next free run (nextFreeRun) and store it (storeRunCounter),
// in a project directory of its own. Checked beside the sanitizers: the number read is the
// file's leading decimal integer after white space, 0 without one, the nearest int limit when
// it does not fit (worked out here digit by digit, not by the stream); the run is the next
// number, 1 after the largest int; the stored file holds exactly that number and a newline,
// reads back as it, and leaves no temporary file behind.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "flight/logging/RunFiles.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using fuzzing::require;

// A folder of its own, in memory where the system offers it: every input rewrites the file.
// The path outlives every static destructor, since the folder is removed at exit.
const std::string& projectDir() {
    static const std::string* dir = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/halvane-counter-fuzz-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(projectDir(), ignored);
        });
        return new std::string(pattern + "/");
    }();
    return *dir;
}

int expectedCounter(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long magnitude = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        if (magnitude <= static_cast<long long>(INT_MAX) + 1) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
    }
    if (!digits) {
        return 0;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = projectDir();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(counterPath(dir), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        require(static_cast<bool>(out));
    }

    const int counter = readRunCounter(dir);
    require(counter == expectedCounter(text));

    const int run = nextFreeRun(dir, counter);
    require(run == (counter == INT_MAX ? 1 : counter + 1));

    require(storeRunCounter(dir, run));
    require(contentOf(counterPath(dir)) == std::to_string(run) + "\n");
    require(readRunCounter(dir) == run);
    require(!std::filesystem::exists(dir + "counter.txt.new"));
    return 0;
}
