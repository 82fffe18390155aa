/*
 * Keeps each gain set put in force in a list and publishes the newest through an atomic pointer,
 * so readers take no lock.
 */
#include "flight/settings/ControlGains.h"

#include "flight/settings/Settings.h"

ControlGains::ControlGains() : kept{of(Settings())}, current(&kept.back()) {}

void ControlGains::put(const Gains& gains) {
    std::lock_guard<std::mutex> hold(keptLock);
    kept.push_back(gains);
    // Stored only after the append; list nodes do not move, so pointers read earlier stay good.
    current.store(&kept.back(), std::memory_order_release);
}

ControlGains::Gains ControlGains::of(const Settings& settings) {
    return {settings.pitchGainP, settings.pitchGainD, settings.rollGainP, settings.rollGainD};
}

ControlGains& controlGains() {
    static ControlGains gains;
    return gains;
}
