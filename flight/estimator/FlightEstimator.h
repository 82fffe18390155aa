// The estimator the attitude pass flies with, chosen once at start-up: the described filter
// (DescribedEstimator) or the aided one (AidedEstimator). It also says what the satellite
// thread must ask the receiver for, so that neither loop asks the settings again.
#pragma once

class FlightEstimator {
  public:
    // The receiver's messages the satellite thread decodes for this estimator.
    struct ReceiverNeeds {
        // After each NAV-POSLLH, the NAV-STATUS that follows it; positions are stored only
        // while the latest status reports a 3D fix, so every position in the log is one the
        // estimator may use.
        bool fixStatus = false;
    };

    virtual ~FlightEstimator() = default;

    // One attitude pass's step over dt seconds: both sensors read, their readings and the
    // rates p, q, r published, the attitude updated.
    virtual void update(float dt) = 0;
    virtual void getEuler(float* roll, float* pitch, float* yaw) = 0;
    // The line the pass wrote after that update: its time column (seconds) and its satellite
    // values (degrees; zeros are no fix).
    virtual void noteLine(float time, float latitudeDeg, float longitudeDeg) = 0;
    // Fixed for the estimator's life; the satellite thread keeps the reference.
    virtual const ReceiverNeeds& receiverNeeds() const = 0;
};
