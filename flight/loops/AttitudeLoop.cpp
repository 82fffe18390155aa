#include "flight/loops/AttitudeLoop.h"

#include <sys/time.h>

#include "flight/FlightDevices.h"
#include "flight/estimator/DescribedEstimator.h"
#include "flight/logging/LogLineFormatter.h"
#include "flight/state/FlightState.h"
#include "platform/Platform.h"

namespace {

constexpr double kPassPeriodS = 0.007692307692307693;  // 1/130 s
constexpr double kMicrosPerSecond = 1000000.0;

// Wall-clock microseconds in 32-bit arithmetic: the count wraps every 71.6 minutes, and
// differences taken modulo 2^32 stay right across the wrap.
uint32_t timeStamp() {
    struct timeval now {};
    platform::gettimeofday(&now);
    return static_cast<uint32_t>(now.tv_sec) * 1000000u + static_cast<uint32_t>(now.tv_usec);
}

float secondsBetween(uint32_t earlier, uint32_t later) {
    return static_cast<float>(static_cast<double>(later - earlier) / kMicrosPerSecond);
}

}  // namespace

namespace {

// Steps 1 to 4 of a pass: the pacing sleep and the interval since the previous pass.
float pacedInterval(ImuTiming& timing) {
    timing.previoustime = timing.currenttime;
    timing.currenttime = timeStamp();
    float interval = secondsBetween(timing.previoustime, timing.currenttime);
    if (static_cast<double>(interval) < kPassPeriodS) {
        platform::usleep(static_cast<useconds_t>((kPassPeriodS - interval) * kMicrosPerSecond));
    }
    timing.currenttime = timeStamp();
    return secondsBetween(timing.previoustime, timing.currenttime);
}

}  // namespace

void imuLoop(FlightEstimator& estimator, ImuTiming& timing) {
    AttitudeRecord record{};
    record.dt = pacedInterval(timing);
    // The first interval runs from time stamp 0, which is no pass at all: the estimator starts
    // from rest instead of integrating up to 4295 s of rate.
    record.step = timing.isFirst ? 0.0f : record.dt;
    estimator.update(record.step);
    float angles[3];
    estimator.getEuler(&angles[0], &angles[1], &angles[2]);
    roll = angles[0];
    pitch = angles[1];
    yaw = angles[2];

    if (timing.isFirst == 0) {
        tsum = tsum + static_cast<double>(record.dt);
    }
    timing.isFirst = 0;

    record.line = attitudeLogValues();
    published.attitude.publish(record);
    char text[LogLineFormatter::kAttitudeLineCapacity];
    const size_t length = LogLineFormatter::attitudeLine(record.line.columns(), text);
    output.open(buffer, std::ios::app);
    output.writeLine(text, length, static_cast<double>(record.line.time));
    output.close();

    // The fix this line holds, and only that: so a replay of the log sees what flight saw.
    estimator.noteLine(record.line.time, record.line.latitude, record.line.longitude);
    clearSatelliteValues();
}

void imuLoop(AHRS* ahrs, ImuTiming& timing) {
    DescribedEstimator described(*ahrs);
    imuLoop(described, timing);
}

AttitudeLine attitudeLogValues() {
    return {static_cast<float>(tsum),
            roll,
            pitch,
            yaw,
            p,
            q,
            r,
            accx,
            accy,
            accz,
            gyrx,
            gyry,
            gyrz,
            magx,
            magy,
            magz,
            accx2,
            accy2,
            accz2,
            gyrx2,
            gyry2,
            gyrz2,
            magx2,
            magy2,
            magz2,
            barometer.getPressure(),
            barometer.getTemperature(),
            latitude,
            longitude,
            l_acc,
            h_ell,
            h_msl,
            h_acc};
}
