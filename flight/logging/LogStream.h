// An output stream for the program's log files that reaches the file system through the
// platform seam: open() opens the file, everything inserted is kept in memory, and flush() or
// close() hands it to the kernel in one write. A log line therefore costs one open, one
// identity check, one write and one close, and a test or benchmark sees each of them at the
// seam.
//
// The program runs as root in a directory others may write to, so a log is only ever written
// in the file this stream created itself: it is created exclusively and never through a
// symbolic link, its folder is opened once (RunFolder), and every later open checks that the path
// still leads to that file (device and inode). When it no longer does, the stream stops writing
// that log and says so once on standard error.
#pragma once

#include <sys/types.h>

#include <ios>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "flight/logging/RunFolder.h"

class LogStream : public std::ostream {
  public:
    LogStream();
    ~LogStream() override;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // mode: std::ios::app appends to the file this stream created at that path (making it
    // afresh, exclusively, when it is missing); anything else creates a new file there, which
    // must not exist yet. A file that does not open sets failbit, so later insertions are
    // dropped; errno tells why.
    void open(const std::string& path, std::ios::openmode mode);
    bool is_open() const { return text.isOpen(); }
    void close();
    // True once the stream has given up on its file: something else stands at its path.
    bool stopped() const { return text.isStopped(); }

  private:
    class FileText : public std::stringbuf {
      public:
        bool isOpen() const { return fd >= 0; }
        bool isStopped() const { return claim == Claim::Stopped; }
        bool create(const std::string& path);
        bool reopen(const std::string& path);
        bool closeFile();

      protected:
        int sync() override;

      private:
        enum class Claim { None, Owned, Stopped };

        // The folder of `path`, opened once and kept, and the name in it.
        bool locate(const std::string& path);
        bool createExclusively(const std::string& path);
        void stop(const std::string& path);
        // Removes the last `written` bytes, the part of a line a failed write left behind.
        void takeBack(size_t written);

        std::shared_ptr<RunFolder> folder;
        std::string name;
        int fd = -1;
        Claim claim = Claim::None;
        dev_t device = 0;
        ino_t inode = 0;
    };

    FileText text;
};
