/*
 * Publishes fresh sensor readings, then steps the aided estimate on those same globals.
 */
#include "flight/estimator/AidedEstimator.h"

#include "flight/state/FlightState.h"

void AidedEstimator::update(float dt) {
    ahrs.measure();
    const float acceleration[3] = {accx, accy, accz};
    const float rates[3] = {p, q, r};
    aided.update(acceleration, rates, dt);
}
