/*
 * Holds the faults in force and those still waiting for a number of opens, both under one mutex;
 * the noise generator has its own. countOpen() moves a waiting fault into force, and look-ups
 * return a copy, with a default FaultState standing for no fault.
 */
#include "sim/board/FaultTable.h"

namespace sim {

void FaultTable::set(const FaultSite& site, FaultState state) {
    std::lock_guard<std::mutex> lock(mutex);
    if (site.kind() == FaultSite::Kind::RealPath) {
        // Set even when the call clears a fault, and not reset here, so look-ups for real files
        // stay on afterwards.
        realFiles.store(true);
    }
    if (state.is(Fault::None)) {
        faults.erase(site);
    } else {
        faults[site] = state;
    }
}

void FaultTable::setAfterOpens(const FaultSite& site, int opens, FaultState state) {
    std::lock_guard<std::mutex> lock(mutex);
    delayed.insert_or_assign(site, Delayed{opens, state});
}

void FaultTable::countOpen(const FaultSite& site) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = delayed.find(site);
    if (it == delayed.end()) {
        return;
    }
    // With 2 opens to wait for, two calls count down to 0 and the third puts the fault in force;
    // with 0 the very next call does.
    if (it->second.opensLeft > 0) {
        --it->second.opensLeft;
        return;
    }
    // Written straight into the map because set() would lock the mutex already held here.
    faults[site] = it->second.state;
    delayed.erase(it);
}

FaultState FaultTable::of(const FaultSite& site) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = faults.find(site);
    return it == faults.end() ? FaultState{} : it->second;
}

FaultState FaultTable::ofRealFile(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    const FaultState* found = nullptr;
    size_t foundLength = 0;
    for (const auto& [site, state] : faults) {
        const std::string& prefix = site.path();
        // For "/data/log/x", "/data/log/" (10 characters) wins over "/data/" (6), whatever the
        // map's order. Two matching prefixes of equal length would be the same text, so there are
        // no ties; an empty prefix does not match.
        if (site.kind() == FaultSite::Kind::RealPath && prefix.size() > foundLength &&
            path.compare(0, prefix.size(), prefix) == 0) {
            found = &state;
            foundLength = prefix.size();
        }
    }
    return found != nullptr ? *found : FaultState{};
}

void FaultTable::garble(uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(noiseMutex);
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(noise());
    }
}

}  // namespace sim
