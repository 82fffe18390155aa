/*
 * Passes position fixes from one storing thread to readers without a lock. storePosition makes the
 * sequence odd, writes the fields and makes it even again; read copies them and starts over unless
 * it saw the same even number before and after. The fix type and flags travel outside that
 * sequence.
 */
#include "flight/LatestFix.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

void LatestFix::storePosition(int32_t latitudeE7, int32_t longitudeE7, int32_t heightEllipsoidMm,
                              int32_t heightMslMm, uint32_t horizontalAccuracyMm,
                              uint32_t verticalAccuracyMm) {
    const uint32_t begin = sequence.load(kRelaxed);
    sequence.store(begin + 1, kRelaxed);
    // Without this fence a reader could pick up new fields while the sequence still looked even
    // and unchanged.
    std::atomic_thread_fence(std::memory_order_release);
    lat.store(latitudeE7, kRelaxed);
    lon.store(longitudeE7, kRelaxed);
    hEll.store(heightEllipsoidMm, kRelaxed);
    hMsl.store(heightMslMm, kRelaxed);
    hAcc.store(horizontalAccuracyMm, kRelaxed);
    vAcc.store(verticalAccuracyMm, kRelaxed);
    stored.store(stored.load(kRelaxed) + 1, kRelaxed);
    sequence.store(begin + 2, std::memory_order_release);
}

void LatestFix::storeStatus(uint8_t gpsFix, uint8_t statusFlags) {
    flags.store(statusFlags, kRelaxed);
    fixType.store(gpsFix, kRelaxed);
}

LatestFix::Fix LatestFix::read() const {
    Fix fix;
    for (;;) {
        const uint32_t begin = sequence.load(std::memory_order_acquire);
        if ((begin & 1U) != 0) {
            continue;  // a store is under way
        }
        fix.latitudeE7 = lat.load(kRelaxed);
        fix.longitudeE7 = lon.load(kRelaxed);
        fix.heightEllipsoidMm = hEll.load(kRelaxed);
        fix.heightMslMm = hMsl.load(kRelaxed);
        fix.horizontalAccuracyMm = hAcc.load(kRelaxed);
        fix.verticalAccuracyMm = vAcc.load(kRelaxed);
        fix.count = stored.load(kRelaxed);
        // Keeps the field loads above from slipping past the second look at the sequence.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(kRelaxed) == begin) {
            break;
        }
    }
    // Loaded after the loop, so the status may be newer than the position beside it.
    fix.gpsFix = fixType.load(kRelaxed);
    fix.statusFlags = flags.load(kRelaxed);
    return fix;
}

void LatestFix::reset() {
    sequence.store(0);
    lat.store(0);
    lon.store(0);
    hEll.store(0);
    hMsl.store(0);
    hAcc.store(0);
    vAcc.store(0);
    stored.store(0);
    fixType.store(-1);
    flags.store(0);
}
