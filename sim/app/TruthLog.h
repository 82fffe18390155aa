// The simulated aircraft's true state beside the program's logs: one tab-separated line per
// sample under a header of column names, time in seconds since the run's start.
//
// Each line reaches the kernel in one write of its own, nothing held back in a buffer: a run
// killed at any moment leaves whole lines, and a full disk costs whole lines, said once on
// the console when they begin to be lost and once when they are written again.
#pragma once

#include <array>
#include <string>

#include "flight/logging/LostLines.h"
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
    bool good() const { return fd >= 0; }
    // Why the file could not be created.
    int error() const { return openError; }
    void write(const AirframeTruth& truth, const Airframe::Pulses& outputs,
               const std::array<int, 6>& rc, bool rcSignal, const std::string& phase);

  private:
    // One line, whole or not at all; `timeS` is its time column.
    void writeWhole(const char* text, size_t length, double timeS);

    std::string path;
    int fd = -1;
    int openError = 0;
    // The header line when a full disk took it: it goes before the next line that fits.
    bool headerDue = false;
    LostLines lost;
};

}  // namespace sim
