// The control thread: its body, its scheduling and the factories of its RC input and output.
#pragma once

#include <memory>

#include "drivers/common/RCInput.h"
#include "drivers/common/RCOutput.h"

// Puts the calling thread on first-in-first-out real-time scheduling at the highest priority
// and reports the outcome on standard output. The thread runs on in every case.
void set_realtime_priority();

// The RC input and output of the board fitted: second generation when the product id is 3.
std::unique_ptr<RCInput> get_rcin();
std::unique_ptr<RCOutput> get_rcout();

// Thread body; the argument is not read. Never returns.
void* stabilize(void* arg);
