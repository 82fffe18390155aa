// The barometer and satellite threads, which keep the slow sensors' values fresh for the
// attitude log. Each thread body is an endless loop over one of the steps below.
#pragma once

#include <vector>

#include "drivers/common/MS5611.h"
#include "drivers/common/ReceiverLink.h"

// One pressure and temperature conversion at oversampling 512, then the compensation.
void barometerCycle(MS5611& barometer);
// Thread body; arg is the MS5611 to drive. Never returns.
void* acquireBarometerData(void* arg);

// The satellite thread's first phase: tests the receiver and raises its navigation rate.
// False, after saying so on standard output, when the receiver did not answer.
bool prepareReceiver(ReceiverLink& receiver);
// One step of the decoding phase: the next NAV-POSLLH into the satellite values, or zeros.
void satelliteStep(ReceiverLink& receiver, std::vector<double>& data);
// What the aided step knows of the receiver's navigation status.
struct SatelliteStatus {
    bool fix3d = false;
    // Positions decoded since the status last said so; an old word counts for nothing.
    int positionsSince = 0;
};
// The aided estimator's step: the next NAV-POSLLH as satelliteStep stores it, but only while
// the latest NAV-STATUS reports a 3D fix (zeros otherwise, as for no message), then the
// NAV-STATUS that follows it. So every position in the log is one the estimator may use.
void satelliteStepWithStatus(ReceiverLink& receiver, std::vector<double>& data,
                             SatelliteStatus& status);
// Thread body; arg is not read. Reads the receiver through the link the settings pick. Ends
// only when the receiver test fails.
void* acquireGpsData(void* arg);
