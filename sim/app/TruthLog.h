// The simulated aircraft's true state beside the program's logs: one tab-separated line per
// sample under a header of column names, time in seconds since the run's start.
#pragma once

#include <array>
#include <fstream>
#include <string>

#include "sim/airframe/Airframe.h"

namespace sim {

class TruthLog {
  public:
    static const char* header();
    static constexpr int kColumns = 38;

    explicit TruthLog(const std::string& path);
    bool good() const { return static_cast<bool>(out); }
    void write(const AirframeTruth& truth, const Airframe::Pulses& outputs,
               const std::array<int, 6>& rc, bool rcSignal, const std::string& phase);
    void flush() { out.flush(); }

  private:
    std::ofstream out;
};

}  // namespace sim
