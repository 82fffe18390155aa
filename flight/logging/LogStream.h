// An output stream for the program's log files that reaches the file system through the
// platform seam: open() opens the file, everything inserted is kept in memory, and flush() or
// close() hands it to the kernel in one write. A log line therefore costs one open, one
// identity check, one write and one close, and a test or benchmark sees each of them at the
// seam.
//
// The program runs as root in a directory others may write to, so a log is only ever written
// in the file this stream created itself: it is created exclusively and never through a
// symbolic link, its folder is opened once (RunFolder), and every later open checks that the
// path still leads to that file (device and inode). When it no longer does, the stream stops
// writing that log and says so once on standard error.
//
// A disk that fills up (or fails) costs lines, never the flight: the first lost line says so
// once on the console with the log's own time, and the first line written again says so too.
#pragma once

#include <sys/types.h>

#include <ios>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "flight/logging/LostLines.h"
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

    // The first line of every file this stream makes, the one at the start of the run and one
    // made again after the file was removed alike; written before the next line when a full
    // disk took it. Empty (the default): the log has no header.
    void setHeader(const std::string& line) { text.setHeader(line); }
    // One whole line of the log whose time column reads `timeS`, handed to the kernel at once;
    // a line that is lost is said on the console with that time.
    void writeLine(const char* line, size_t length, double timeS);

  private:
    class FileText : public std::stringbuf {
      public:
        FileText();
        bool isOpen() const { return fd >= 0; }
        bool isStopped() const { return claim == Claim::Stopped; }
        bool create(const std::string& path);
        bool reopen(const std::string& path);
        bool closeFile();
        void setHeader(const std::string& line) { header = line; }
        void setLineTime(double timeS) { lineTime = timeS; }
        // A line that never reached the file because the file did not open.
        void lostUnopened();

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
        std::string path;
        std::string header;
        bool headerDue = false;
        int openError = 0;
        double lineTime = 0.0;
        LostLines lost;
        dev_t device = 0;
        ino_t inode = 0;
    };

    FileText text;
};
