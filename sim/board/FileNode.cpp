/*
 * Serves reads by offset through one helper, for text that is stored and text made on demand
 * alike. Failures come back as negated errno values; errno itself is not set here.
 */
#include "sim/board/FileNode.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {
ssize_t readFrom(const std::string& text, char* buf, size_t count, off_t offset) {
    if (offset < 0) {
        return -EINVAL;
    }
    size_t start = static_cast<size_t>(offset);
    // At or past the end the read gives 0, end of file; this also keeps the subtraction below from
    // wrapping. From 10 bytes, offset 8 and count 100 give 2.
    if (start >= text.size()) {
        return 0;
    }
    size_t n = std::min(count, text.size() - start);
    std::memcpy(buf, text.data() + start, n);
    return static_cast<ssize_t>(n);
}
}  // namespace

ssize_t TextFile::read(char* buf, size_t count, off_t offset) {
    std::lock_guard<std::mutex> lock(mutex);
    return readFrom(content, buf, count, offset);
}

ssize_t TextFile::write(const char* buf, size_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!writable) {
        return -EACCES;
    }
    // There is no write offset: writing "1" over "100" leaves "1".
    content.assign(buf, count);
    return static_cast<ssize_t>(count);
}

void TextFile::setText(std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    content = std::move(text);
}

std::string TextFile::text() const {
    std::lock_guard<std::mutex> lock(mutex);
    return content;
}

ssize_t GeneratedFile::read(char* buf, size_t count, off_t offset) {
    // Produced anew for each call, so a reader that takes the text in pieces can get parts of
    // different versions if the value changes in between.
    return readFrom(produce(), buf, count, offset);
}

ssize_t GeneratedFile::write(const char*, size_t) {
    return -EACCES;
}

}  // namespace sim
