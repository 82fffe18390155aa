// The virtual aircraft's battery: a 3-cell lithium-polymer pack, full at 12.6 V. Its resting
// voltage falls with the charge drawn from it, and under load the voltage at its terminals
// sags by the current through its internal resistance. The motor draws in proportion to its
// throttle; nothing else draws enough to matter. Sized so that a long flight of the repository
// (four minutes, mostly at cruise) still ends above 11 V under load.
//
// The virtual board measures it through a sense divider on ADC channel 2 of either
// generation (the first generation's converter input AIN2, the second's channel file ch2), in
// millivolts at the divider's tap: the program reads volts as units times kVoltsPerUnit.
#pragma once

namespace sim {

class BatteryPack {
  public:
    static constexpr int kCells = 3;
    static constexpr double kFullVolts = 12.6;
    static constexpr double kCapacityAh = 3.0;
    // Resting volts lost from full to empty: 4.2 V down to 3.5 V a cell.
    static constexpr double kUsableSpanVolts = 2.1;
    static constexpr double kFullThrottleAmps = 18.0;
    static constexpr double kResistanceOhms = 0.04;

    static constexpr int kSenseChannel = 2;
    static constexpr double kSenseDivider = 11.0;
    static constexpr double kVoltsPerUnit = kSenseDivider / 1000.0;

    // Throttle 0 to 1, as the motor runs it.
    void step(double dtS, double throttle);
    // A pack charged to these resting volts (a scenario's "battery" statement).
    void setRestingVolts(double volts);
    double restingVolts() const { return resting; }
    // At the terminals, under the present load.
    double volts() const;
    // What the board's divider hands its ADC.
    static double senseVolts(double packVolts) { return packVolts / kSenseDivider; }

  private:
    double resting = kFullVolts;
    double amps = 0.0;
};

}  // namespace sim
