// What a chip model may ask of the board it sits on: the time, and the World it measures.
// It refers to the board's clock and World, which outlive the chips wired to them.
#pragma once

#include <cstdint>

#include "sim/board/VirtualClock.h"
#include "sim/world/World.h"

namespace sim {

class ChipContext {
  public:
    ChipContext(const VirtualClock& clock, World& world) : theClock(&clock), theWorld(&world) {}

    uint64_t nowMicros() const { return theClock->nowMicros(); }
    World& world() const { return *theWorld; }

  private:
    const VirtualClock* theClock;
    World* theWorld;
};

}  // namespace sim
