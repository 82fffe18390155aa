/*
 * Keeps losses in a fixed table that threads fill without locks. lost claims a slot by an atomic
 * increment, writes it and publishes it through filled; again later stamps the end time using that
 * slot's number, and since copies out the published slots. Slots are not reused, so a number stays
 * good while the process runs.
 */
#include "flight/logging/LogLossRecord.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr size_t kPathLength = 256;

struct Slot {
    char path[kPathLength] = {};
    int error = 0;
    double fromS = 0.0;
    std::atomic<double> againS{-1.0};
    // Set once path, error and fromS are in place: a reader that sees it sees them.
    std::atomic<bool> filled{false};
};

Slot slots[LogLossRecord::kSlots];
std::atomic<size_t> used{0};

}  // namespace

int LogLossRecord::lost(const std::string& path, int error, double fromS) {
    const size_t at = used.fetch_add(1);
    if (at >= kSlots) {
        used.store(kSlots);
        return -1;
    }
    Slot& slot = slots[at];
    // A path longer than 255 bytes is cut to leave room for the terminator.
    const size_t length = std::min(path.size(), kPathLength - 1);
    std::memcpy(slot.path, path.data(), length);
    slot.path[length] = '\0';
    slot.error = error;
    slot.fromS = fromS;
    slot.againS.store(-1.0);
    slot.filled.store(true, std::memory_order_release);
    return static_cast<int>(at);
}

void LogLossRecord::again(int loss, double atS) {
    if (loss >= 0 && static_cast<size_t>(loss) < kSlots) {
        slots[loss].againS.store(atS);
    }
}

size_t LogLossRecord::count() {
    return std::min(used.load(), kSlots);
}

std::vector<LogLoss> LogLossRecord::since(size_t first) {
    std::vector<LogLoss> losses;
    for (size_t i = first; i < count(); ++i) {
        const Slot& slot = slots[i];
        // A slot claimed but still being written is skipped, not waited for.
        if (slot.filled.load(std::memory_order_acquire)) {
            losses.push_back({slot.path, slot.error, slot.fromS, slot.againS.load()});
        }
    }
    return losses;
}
