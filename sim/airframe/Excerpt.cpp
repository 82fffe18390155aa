/*
 * Makes bytes from outside printable by escaping them one at a time, so the result is plain ASCII
 * on one line.
 */
#include "sim/airframe/Excerpt.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {
constexpr size_t kWordBytes = 40;
}  // namespace

std::string excerpt(const std::string& text, size_t limit) {
    std::string out;
    // The limit counts bytes of input, not of output: each can grow to four characters, so 40
    // bytes give at most 160 before the dots.
    const size_t shown = std::min(text.size(), limit);
    for (size_t i = 0; i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            out += code;
        } else {
            out += static_cast<char>(byte);
        }
    }
    if (shown < text.size()) {
        out += "...";
    }
    return out;
}

std::string quotedWord(const std::string& word) {
    return "'" + excerpt(word, kWordBytes) + "'";
}

}  // namespace sim
