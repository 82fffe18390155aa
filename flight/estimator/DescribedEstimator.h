// The described filter behind the flight estimator's interface: each step is AHRS::updateIMU,
// and the receiver is asked for positions alone.
#pragma once

#include "flight/estimator/AHRS.h"
#include "flight/estimator/FlightEstimator.h"

class DescribedEstimator : public FlightEstimator {
  public:
    explicit DescribedEstimator(AHRS& filter) : ahrs(filter) {}

    void update(float dt) override { ahrs.updateIMU(dt); }
    void getEuler(float* roll, float* pitch, float* yaw) override {
        ahrs.getEuler(roll, pitch, yaw);
    }
    void noteLine(float, float, float) override {}
    const ReceiverNeeds& receiverNeeds() const override { return kNeeds; }

  private:
    static constexpr ReceiverNeeds kNeeds{};
    AHRS& ahrs;
};
