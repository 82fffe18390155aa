// pigpio as the board plays it: whether the library starts, the sample clock asked for, pin
// modes, one alert function per GPIO and the tick counter. Faults on FaultSite::pigpio()
// act here: Absent keeps the library from starting, Silent and ReadError keep alerts from
// their function, Corrupt garbles their ticks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Platform.h"
#include "sim/board/AccessRecord.h"
#include "sim/board/FaultTable.h"
#include "sim/board/VirtualClock.h"

namespace sim {

class PigpioModel {
  public:
    PigpioModel(const VirtualClock& clock, FaultTable& faults, AccessRecord& record)
        : clock(clock), faults(faults), record(record) {}

    void setStarts(bool starts) { willStart.store(starts); }
    bool initialised() const { return up.load(); }
    unsigned sampleMicros() const { return sample.load(); }
    unsigned peripheral() const { return samplePeripheral.load(); }
    int mode(unsigned gpio) const;
    bool hasAlert(unsigned gpio) const;
    // Calls the alert function registered for the GPIO, if any; true when one was called (or,
    // with the line quiet, when one is registered). The alert cannot be removed while it
    // runs, so none reaches a removed owner.
    bool deliverAlert(unsigned gpio, int level, uint32_t tick);
    // gpioTick: microseconds of the board's clock plus this offset, modulo 2^32.
    void setTickOffset(uint32_t offset) { tickOffset.store(offset); }

    // The library's calls.
    int gpioCfgClock(unsigned micros, unsigned peripheral, unsigned source);
    int gpioInitialise();
    int gpioSetMode(unsigned gpio, unsigned mode);
    int gpioSetAlertFuncEx(unsigned gpio, platform::AlertFunction function, void* userdata);
    uint32_t gpioTick() const;

  private:
    const VirtualClock& clock;
    FaultTable& faults;
    AccessRecord& record;

    std::atomic<bool> willStart{true};
    std::atomic<bool> up{false};
    std::atomic<unsigned> sample{5};
    std::atomic<unsigned> samplePeripheral{1};
    std::atomic<uint32_t> tickOffset{0};
    mutable std::mutex mutex;
    std::map<unsigned, std::pair<platform::AlertFunction, void*>> alerts;
    std::map<unsigned, int> modes;
};

}  // namespace sim
