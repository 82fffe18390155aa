// The faults set on the board, by site, and the one source of the garbage a Corrupt fault
// answers with. Safe to use from every thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "sim/board/Fault.h"
#include "sim/board/FaultSite.h"
#include "sim/board/FaultState.h"

namespace sim {

class FaultTable {
  public:
    // Fault::None clears the site.
    void set(const FaultSite& site, FaultState state);
    // The fault takes effect once the site has been opened `opens` more times.
    void setAfterOpens(const FaultSite& site, int opens, FaultState state);
    // One open of the site, for the faults that wait for it.
    void countOpen(const FaultSite& site);

    FaultState of(const FaultSite& site) const;
    // The fault of the real file at the path: the longest real-path prefix it begins with.
    FaultState ofRealFile(const std::string& path) const;
    // True once a fault was ever set on real files: until then they need no look-up at all.
    bool touchesRealFiles() const { return realFiles.load(); }

    // Replaces the bytes with noise (seeded, so a run repeats).
    void garble(uint8_t* data, size_t length);

  private:
    struct Delayed {
        int opensLeft;
        FaultState state;
    };

    mutable std::mutex mutex;
    std::map<FaultSite, FaultState> faults;
    std::map<FaultSite, Delayed> delayed;
    std::atomic<bool> realFiles{false};

    std::mutex noiseMutex;
    std::mt19937 noise{12345};
};

}  // namespace sim
