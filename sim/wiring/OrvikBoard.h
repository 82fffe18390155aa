// A virtual Raspberry Pi with a whole Orvik board of one generation: both inertial sensors, the
// barometer, the satellite receiver and the board I/O of that generation.
// This is the board the Halvane program sees in its own tests and in halvane-sim.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/board/VirtualBoard.h"
#include "sim/chips/UbloxReceiver.h"
#include "sim/wiring/BoardIoWiring.h"
#include "sim/wiring/InertialAndBarometerWiring.h"
#include "sim/wiring/ReceiverWiring.h"

namespace sim {

class OrvikBoard : public VirtualBoard {
  public:
    static constexpr int kServoOutputs = 7;

    // generation 1 or 2; the PPM receiver of the first generation starts unless told not to.
    explicit OrvikBoard(int generation, bool startPpm = true);
    ~OrvikBoard() override;

    int generation() const { return boardGeneration; }
    InertialAndBarometerWiring& sensors() { return inertial; }
    UbloxReceiver& receiver() { return *gnss; }
    BoardIo1& io1() { return *firstGeneration; }
    BoardIo2& io2() { return *secondGeneration; }

    // Gives every inertial chip a bias and white noise of the size its data sheet leads one to
    // expect of a sample, and each magnetometer the hard-iron offset of its place in the
    // aircraft, drawn from the seed: the same seed gives the same board, bias and noise alike.
    // Without this call the chips measure the World exactly.
    void applySensorErrors(uint32_t seed);

    // The pulse width in microseconds that RC output channel n (0 to 6) carries now; 0 while
    // the output produces no pulse.
    double servoPulseUs(int channel) const;
    std::array<double, kServoOutputs> servoPulsesUs() const;

  private:
    int boardGeneration;
    InertialAndBarometerWiring inertial;
    std::shared_ptr<UbloxReceiver> gnss;
    std::optional<BoardIo1> firstGeneration;
    std::optional<BoardIo2> secondGeneration;
};

}  // namespace sim
