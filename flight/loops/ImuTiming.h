// The attitude loop's timing state, kept from one pass to the next by the main thread.
#pragma once

#include <cstdint>

struct ImuTiming {
    // Time stamps in microseconds, modulo 2^32.
    uint32_t previoustime = 0;
    uint32_t currenttime = 0;
    // 1 until the end of the first pass.
    int isFirst = 1;
};
