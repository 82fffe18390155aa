// A fault as set on a site, with the errno of the failures it causes.
#pragma once

#include "sim/board/Fault.h"

namespace sim {

// errnoValue 0: the kind's own errno.
struct FaultState {
    Fault fault = Fault::None;
    int errnoValue = 0;

    bool is(Fault kind) const { return fault == kind; }
    int error(int fallback) const { return errnoValue != 0 ? errnoValue : fallback; }
};

}  // namespace sim
