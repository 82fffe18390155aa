// Real-time scheduling of the attitude loop, which the settings may ask for: by default it runs
// at default scheduling, as described; the control thread's request is set_realtime_priority.
#pragma once

// Puts the calling thread on first-in-first-out scheduling at the given priority (1 to 98,
// below the control thread's), and says so on standard output; a refusal is one line on
// standard error and the thread runs on at default scheduling. 0 asks for nothing.
void set_attitude_priority(int priority);
