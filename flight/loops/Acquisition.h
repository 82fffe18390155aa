// The barometer and satellite threads, which keep the slow sensors' values fresh for the
// attitude log. Each thread body is an endless loop over one of the steps below.
#pragma once

#include <vector>

#include "drivers/common/MS5611.h"
#include "drivers/common/ReceiverLink.h"
#include "flight/estimator/FlightEstimator.h"
#include "flight/state/SatelliteRecord.h"

// One pressure and temperature conversion at oversampling 512, then the compensation.
void barometerCycle(MS5611& barometer);
// Thread body; arg is the MS5611 to drive. Never returns.
void* acquireBarometerData(void* arg);

// The satellite thread's first phase: tests the receiver and raises its navigation rate.
// False, after saying so on standard output, when the receiver did not answer.
bool prepareReceiver(ReceiverLink& receiver);
// One pass of the decoding phase: the next NAV-POSLLH into the satellite values, or zeros,
// and, when the estimator needs it, the NAV-STATUS that follows a position (positions stored
// only while the latest such status reports a 3D fix). The pass updates the thread's record
// and publishes it once.
void satelliteStep(ReceiverLink& receiver, std::vector<double>& data, SatelliteRecord& record,
                   const FlightEstimator::ReceiverNeeds& needs);
// Thread body; arg is the FlightEstimator::ReceiverNeeds to serve (null: positions alone).
// Reads the receiver through the link the settings pick. Ends only when the receiver test
// fails.
void* acquireGpsData(void* arg);
