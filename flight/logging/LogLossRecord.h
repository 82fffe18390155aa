// Every stretch of log lines this process lost to a failing disk, for whoever sums a run up
// afterwards (halvane-sim's summary): which file, why, from which time of its own and until
// when. Writers note a loss only when it begins and ends, so a fixed table without locks does;
// a writer never waits on a reader.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct LogLoss {
    std::string path;
    int error = 0;
    double fromS = 0.0;    // the log's time of its first lost line
    double againS = -1.0;  // the time of the first line written again; -1 while still lost
};

class LogLossRecord {
  public:
    static constexpr size_t kSlots = 64;

    // Any thread: a loss begins; returns its number for again(), -1 when the table is full.
    static int lost(const std::string& path, int error, double fromS);
    static void again(int loss, double atS);
    // How many losses began so far; since(count()) taken before a run gives that run's.
    static size_t count();
    static std::vector<LogLoss> since(size_t first);
};
