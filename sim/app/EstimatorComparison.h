// Both estimators against the truth on one flight: the attitude log's readings replayed
// through the described and the aided filter (the one in use and the other in its shadow),
// each summed up by phase and in sustained banks as the run's own estimate is. The replay of
// the estimator in use is also held against the attitude the log holds, which shows that the
// replay is the flight's own arithmetic.
#pragma once

#include <string>

#include "sim/airframe/Scenario.h"
#include "sim/app/RunLogs.h"
#include "sim/app/RunSummary.h"

namespace sim {

class EstimatorComparison {
  public:
    bool computed = false;
    bool aidedInUse = false;
    RunSummary::EstimateErrors described;
    RunSummary::EstimateErrors aided;
    // Replay of the estimator in use against the logged ROLL, PITCH and YAW, radians.
    double replayWorstRoll = 0.0;
    double replayWorstPitch = 0.0;
    double replayWorstYaw = 0.0;

    // truthOffsetS: truth time = attitude-log time + this, as the run's summary found it.
    static EstimatorComparison compute(const RunLogs& logs, const Scenario& scenario,
                                       double truthOffsetS, bool aidedInUse);
    std::string format() const;
};

}  // namespace sim
