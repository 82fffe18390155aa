// The motor's guard against a start with the throttle open: after a boot, or a restart of the
// program in the air, a throttle stick left up must not spin the propeller at once. The motor
// is held at its off width until the throttle channel has given a real reading of a closed
// throttle (900 µs up to the arming limit) since the start; from then on it follows the
// throttle as the control law says. A real reading is one the receiver sent: the first
// generation's decoder has seen a whole frame, the second generation's channel file holds a
// value other than 0, and the failsafe's stand-in values never count.
#pragma once

class MotorArming {
  public:
    static constexpr int kClosedFromUs = 900;

    enum class Change {
        None,
        HeldOff,  // the first real reading found the throttle open
        Armed,    // closed at last, after it was found open
    };

    explicit MotorArming(int closedUpToUs) : closedUpToUs(closedUpToUs) {}

    // Once a pass, with the throttle reading sent to the motor and whether it is real. A start
    // with the throttle closed arms without a word.
    Change judge(int throttleUs, bool real);
    bool armed() const { return isArmed; }

  private:
    int closedUpToUs;
    bool isArmed = false;
    bool heldOffSaid = false;
};
