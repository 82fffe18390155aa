// Text from outside (a scenario's word, a path, an option's value) as a message may show it.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// At most `limit` bytes of the text, "..." when cut, and every byte a terminal could take for
// a command (control bytes, DEL, anything beyond ASCII) and the backslash written as \xNN.
std::string excerpt(const std::string& text, size_t limit);

// The short form for one word: 40 bytes at most, in single quotes.
std::string quotedWord(const std::string& word);

}  // namespace sim
