/*
 * Guards the position values with a sequence count: storePosition makes it odd, writes the values
 * and makes it even again, while read copies them until it finds the same even count before and
 * after. The count is loaded and stored in separate steps, so this holds for a single writer only.
 */
#include "flight/state/LatestFix.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
// Release stores of the values keep the odd count before them; acquire loads keep the second
// look at the count after them. (No fences: ThreadSanitizer does not follow them.)
constexpr auto kRelease = std::memory_order_release;
constexpr auto kAcquire = std::memory_order_acquire;
}  // namespace

void LatestFix::storePosition(int32_t latitudeE7, int32_t longitudeE7, int32_t heightEllipsoidMm,
                              int32_t heightMslMm, uint32_t horizontalAccuracyMm,
                              uint32_t verticalAccuracyMm) {
    const uint32_t begin = sequence.load(kRelaxed);
    sequence.store(begin + 1, kRelaxed);
    lat.store(latitudeE7, kRelease);
    lon.store(longitudeE7, kRelease);
    hEll.store(heightEllipsoidMm, kRelease);
    hMsl.store(heightMslMm, kRelease);
    hAcc.store(horizontalAccuracyMm, kRelease);
    vAcc.store(verticalAccuracyMm, kRelease);
    // Raised while the sequence is odd, so the count a reader gets belongs to the position it
    // copied.
    stored.store(stored.load(kRelaxed) + 1, kRelease);
    sequence.store(begin + 2, kRelease);
}

void LatestFix::storeStatus(uint8_t gpsFix, uint8_t statusFlags) {
    flags.store(statusFlags, kRelaxed);
    fixType.store(gpsFix, kRelaxed);
}

LatestFix::Fix LatestFix::read() const {
    Fix fix;
    for (;;) {
        const uint32_t begin = sequence.load(kAcquire);
        if ((begin & 1U) != 0) {
            continue;  // a store is under way
        }
        fix.latitudeE7 = lat.load(kAcquire);
        fix.longitudeE7 = lon.load(kAcquire);
        fix.heightEllipsoidMm = hEll.load(kAcquire);
        fix.heightMslMm = hMsl.load(kAcquire);
        fix.horizontalAccuracyMm = hAcc.load(kAcquire);
        fix.verticalAccuracyMm = vAcc.load(kAcquire);
        fix.count = stored.load(kAcquire);
        // A sequence that moved from 4 to 6, say, means a store overlapped the copy, so all the
        // values are taken again.
        if (sequence.load(kRelaxed) == begin) {
            break;
        }
    }
    // The status lies outside the sequence count, so it need not date from the same moment as the
    // position.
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
