#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace sim {

// An emulated file: a sysfs attribute, a kernel channel file, /proc text.
class FileNode {
  public:
    virtual ~FileNode() = default;
    // Bytes read from the offset, or a negated errno.
    virtual ssize_t read(char* buf, size_t count, off_t offset) = 0;
    // Bytes taken, or a negated errno. Each call is one whole value, as sysfs takes it.
    virtual ssize_t write(const char* buf, size_t count) = 0;
    // 0 when the file opens, else the errno of the refusal (a sysfs node that is not there
    // yet, for example).
    virtual int openError() const { return 0; }
};

// A text file whose content a test or a chip model sets; a write replaces the content
// unless the file is read-only.
class TextFile : public FileNode {
  public:
    explicit TextFile(std::string text = {}, bool writable = false)
        : content(std::move(text)), writable(writable) {}

    ssize_t read(char* buf, size_t count, off_t offset) override;
    ssize_t write(const char* buf, size_t count) override;

    void setText(std::string text);
    std::string text() const;

  private:
    mutable std::mutex mutex;
    std::string content;
    bool writable;
};

// A file whose content is produced on every read (for values that follow the World).
class GeneratedFile : public FileNode {
  public:
    explicit GeneratedFile(std::function<std::string()> produce) : produce(std::move(produce)) {}
    ssize_t read(char* buf, size_t count, off_t offset) override;
    ssize_t write(const char*, size_t) override;

  private:
    std::function<std::string()> produce;
};

}  // namespace sim
