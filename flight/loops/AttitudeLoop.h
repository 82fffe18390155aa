// The main thread's attitude loop: one pass paces itself to at most 130 passes per second,
// updates the estimator, publishes the attitude and appends one 33-value line to the attitude
// log, then clears the satellite values so that a fix is written in one line only.
#pragma once

#include <array>

#include "flight/estimator/AHRS.h"
#include "flight/estimator/AidedAHRS.h"
#include "flight/logging/RunFileLayout.h"
#include "flight/loops/ImuTiming.h"

// With an aided estimator, its estimate is the attitude published and logged; the plain one
// only reads and publishes the sensors.
void imuLoop(AHRS* ahrs, ImuTiming& timing, AidedAHRS* aided = nullptr);

// The values of one attitude-log line, in column order, as the flight state and the barometer
// hold them now.
std::array<float, kAttitudeLogColumns> attitudeLogValues();
