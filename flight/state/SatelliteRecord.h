// What the satellite thread knows after one of its passes, published once per pass: whether
// the pass decoded a position and stored it in the satellite values, the receiver's latest
// position (its whole numbers, as telemetry sends them) and navigation status, and what the
// thread keeps from pass to pass. The attitude log's satellite values are cleared after every
// line, so they cannot tell a reader what the receiver last said; this record does. Fields are
// 4-byte values only, so a record has no padding to publish; a new message the thread asks
// for adds its fields here.
#pragma once

#include <cstdint>

struct SatelliteRecord {
    // This pass.
    int32_t decoded;  // 1: a NAV-POSLLH came
    int32_t stored;   // 1: its values went to the satellite values; 0: they were cleared

    // The latest NAV-POSLLH decoded, whatever was stored of it.
    int32_t latitudeE7;
    int32_t longitudeE7;
    int32_t heightEllipsoidMm;
    int32_t heightMslMm;
    uint32_t horizontalAccuracyMm;
    uint32_t verticalAccuracyMm;
    // The moment the position describes, on the receiver's clock: a reader that times fixes
    // by when it happened to see them adds its own scheduling to every velocity.
    uint32_t timeOfWeekMs;
    uint32_t count;  // positions decoded so far; 0: none yet

    // The latest NAV-STATUS the link met on its way: gpsFix (-1: none yet) and flags.
    int32_t gpsFix = -1;
    uint32_t statusFlags;

    // For a receiver asked for its status after each position: whether the last status the
    // thread asked for reported a 3D fix, and the positions decoded since it came.
    int32_t statusFix3d;
    int32_t positionsSinceStatus;
};
