// An output stream for the program's log files that reaches the file system through the
// platform seam: open() opens the file, everything inserted is kept in memory, and flush() or
// close() hands it to the kernel in one write. A log line therefore costs one open, one write
// and one close, and a test or benchmark sees each of them at the seam.
#pragma once

#include <ios>
#include <ostream>
#include <sstream>
#include <string>

class LogStream : public std::ostream {
  public:
    LogStream();
    ~LogStream() override;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // mode: std::ios::app appends (creating the file if it is missing), anything else
    // truncates. A file that does not open sets failbit, so later insertions are dropped.
    void open(const std::string& path, std::ios::openmode mode);
    bool is_open() const { return text.isOpen(); }
    void close();

  private:
    class FileText : public std::stringbuf {
      public:
        bool isOpen() const { return fd >= 0; }
        bool openFile(const std::string& path, std::ios::openmode mode);
        bool closeFile();

      protected:
        int sync() override;

      private:
        // Removes the last `written` bytes, the part of a line a failed write left behind.
        void takeBack(size_t written);

        int fd = -1;
    };

    FileText text;
};
