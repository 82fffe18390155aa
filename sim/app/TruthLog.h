// The simulated aircraft's true state beside the program's logs: one tab-separated line per
// sample under a header of column names, time in seconds since the run's start.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "flight/logging/RunFileLayout.h"
#include "sim/airframe/Airframe.h"

namespace sim {

class TruthLog {
  public:
    static const char* header();
    static constexpr int kColumns = kTruthLogColumns;

    // Creates the file, which must not exist yet (never through a link), with its header.
    explicit TruthLog(const std::string& path);
    ~TruthLog();
    TruthLog(const TruthLog&) = delete;
    TruthLog& operator=(const TruthLog&) = delete;
    bool good() const { return out != nullptr; }
    // Why the file could not be created.
    int error() const { return openError; }
    // Lines are buffered; flush() hands on what is left, so a stopped run's log ends at a
    // whole line.
    void write(const AirframeTruth& truth, const Airframe::Pulses& outputs,
               const std::array<int, 6>& rc, bool rcSignal, const std::string& phase);
    void flush();

  private:
    FILE* out = nullptr;
    int openError = 0;
};

}  // namespace sim
