/*
 * Arms the motor once, at the first real closed-throttle reading, and reports a throttle found
 * open no more than once.
 */
#include "flight/loops/MotorArming.h"

MotorArming::Change MotorArming::judge(int throttleUs, bool real) {
    if (isArmed || !real) {
        return Change::None;
    }
    if (throttleUs >= kClosedFromUs && throttleUs <= closedUpToUs) {
        isArmed = true;
        return heldOffSaid ? Change::Armed : Change::None;
    }
    if (heldOffSaid) {
        return Change::None;
    }
    heldOffSaid = true;
    return Change::HeldOff;
}
