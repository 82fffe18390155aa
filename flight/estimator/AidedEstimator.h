// The aided estimator behind the flight estimator's interface. The described filter only
// measures (its own step would go unused); the aided estimate works on the readings as
// published, which the log holds, and learns the fixes from the lines the pass wrote, so a
// replay of the log sees what flight saw. It asks the receiver for the fix status as well.
#pragma once

#include "flight/estimator/AHRS.h"
#include "flight/estimator/AidedAHRS.h"
#include "flight/estimator/FlightEstimator.h"

class AidedEstimator : public FlightEstimator {
  public:
    explicit AidedEstimator(AHRS& measuring, const AidedTuning& tuning = AidedTuning())
        : ahrs(measuring), aided(tuning) {}

    void update(float dt) override;
    void getEuler(float* roll, float* pitch, float* yaw) override {
        aided.getEuler(roll, pitch, yaw);
    }
    void noteLine(float time, float latitudeDeg, float longitudeDeg) override {
        aided.noteSatellite(time, latitudeDeg, longitudeDeg);
    }
    const ReceiverNeeds& receiverNeeds() const override { return kNeeds; }

    const AidedAHRS& estimate() const { return aided; }

  private:
    static constexpr ReceiverNeeds kNeeds{true};
    AHRS& ahrs;
    AidedAHRS aided;
};
