// One servo and the surface it drives: the pulse width sets a target angle, the surface
// follows at the servo's slew rate and stops at its travel.
#pragma once

namespace sim {

class ServoActuator {
  public:
    // directionSign: +1 when a longer pulse moves the surface's trailing edge the way the
    // model counts as positive, -1 when the linkage reverses it.
    ServoActuator(double directionSign, double travelRad, double slewRadPerS,
                  double neutralUs = 1500.0, double usPerFullTravel = 500.0);

    // A pulse width of 0 or less means no pulses: the servo holds where it is.
    void command(double pulseUs);
    void step(double dt);
    double angle() const { return current; }
    double target() const { return wanted; }
    void reset(double angleRad = 0.0);

  private:
    double sign;
    double travel;
    double slew;
    double neutral;
    double usPerTravel;
    double wanted = 0.0;
    double current = 0.0;
};

}  // namespace sim
