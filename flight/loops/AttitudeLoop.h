// The main thread's attitude loop: one pass paces itself to at most 130 passes per second,
// updates the estimator, publishes the attitude, reads its line into the pass's record,
// publishes that and appends the 33-value line to the attitude log, then clears the satellite
// values so that a fix is written in one line only.
#pragma once

#include <array>

#include "flight/estimator/AHRS.h"
#include "flight/estimator/FlightEstimator.h"
#include "flight/logging/RunFileLayout.h"
#include "flight/loops/ImuTiming.h"
#include "flight/state/AttitudeRecord.h"

// One pass with the estimator the start-up chose.
void imuLoop(FlightEstimator& estimator, ImuTiming& timing);
// One pass with the described filter.
void imuLoop(AHRS* ahrs, ImuTiming& timing);

// The values of one attitude-log line, in column order, as the flight state and the barometer
// hold them now.
AttitudeLine attitudeLogValues();
