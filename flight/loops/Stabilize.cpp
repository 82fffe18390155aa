/*
 * Builds the RC input and output for the board fitted and runs the control loop on them without
 * end. The thread's name, scheduling and timer slack are set first; ControlLoop then takes
 * ownership of both devices, and start() runs once before the first pass().
 */
#include "flight/loops/Stabilize.h"

#include "drivers/board1/RCInput_Orvik.h"
#include "drivers/board1/RCOutput_Orvik.h"
#include "drivers/board2/RCInput_Orvik2.h"
#include "drivers/board2/RCOutput_Orvik2.h"
#include "drivers/common/BoardUtil.h"
#include "flight/FlightDevices.h"
#include "flight/ThreadNames.h"
#include "flight/logging/RunFiles.h"
#include "flight/loops/ControlLoop.h"
#include "flight/state/FlightState.h"
#include "platform/Platform.h"

namespace {
constexpr int kSecondGeneration = 3;
constexpr unsigned long kPacedTimerSlackNs = 1;
}  // namespace

std::unique_ptr<RCInput> get_rcin() {
    // Any version other than 3 gets the first-generation driver, here and in get_rcout.
    if (get_orvik_version() == kSecondGeneration) {
        return std::make_unique<RCInput_Orvik2>();
    }
    return std::make_unique<RCInput_Orvik>();
}

std::unique_ptr<RCOutput> get_rcout() {
    if (get_orvik_version() == kSecondGeneration) {
        return std::make_unique<RCOutput_Orvik2>();
    }
    return std::make_unique<RCOutput_Orvik>();
}

void* stabilize(void*) {
    platform::set_thread_name(threadName::kControl);
    set_realtime_priority();
    // Each pass ends in one fixed sleep; the default slack would add up to 50 µs to every one.
    platform::set_timer_slack(kPacedTimerSlackNs);
    std::unique_ptr<RCOutput> rcout = get_rcout();
    std::unique_ptr<RCInput> rcin = get_rcin();
    // The log path is formed once, from num as it stands when the thread gets here.
    ControlLoop loop(std::move(rcin), std::move(rcout), controlLogPath(projectDirectory, num),
                     ledStatus);
    loop.start();
    for (;;) {
        loop.pass();
    }
}
