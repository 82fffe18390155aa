// The two SimWiring pieces for the Orvik board as halvane-sim flies it: OrvikBoard of the
// generation with the sensor errors the seed draws, and the servo pulses read back from its
// outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/airframe/Airframe.h"
#include "sim/board/VirtualBoard.h"

namespace sim {

class OrvikSimWiring {
  public:
    // generation 1 or 2; an OrvikBoard, not installed.
    static std::unique_ptr<VirtualBoard> makeBoard(int generation, uint32_t seed);
    // The same board with every call through the seam tallied, by thread and kind, written
    // to reportPath when the board goes away.
    static std::unique_ptr<VirtualBoard> makeTalliedBoard(int generation, uint32_t seed,
                                                          const std::string& reportPath);
    // On the first generation the PWM controller's outputs 3 to 15 (RC output n on chip
    // output n + 3), on the second the sysfs PWM channels' duty cycles.
    static Airframe::Pulses readServos(VirtualBoard& orvikBoard);
};

}  // namespace sim
