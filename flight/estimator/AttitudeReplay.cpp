#include "flight/estimator/AttitudeReplay.h"

std::vector<AttitudeReplay::Angles> AttitudeReplay::run(const std::vector<Line>& lines,
                                                        const AidedTuning& tuning) {
    std::vector<Angles> out;
    out.reserve(lines.size());
    AidedAHRS estimator(tuning);
    float previousTime = 0.0f;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        // The program kept these as floats; the printed decimals name the nearest one.
        const float time = static_cast<float>(line[kTime]);
        const float acceleration[3] = {static_cast<float>(line[kAcceleration]),
                                       static_cast<float>(line[kAcceleration + 1]),
                                       static_cast<float>(line[kAcceleration + 2])};
        const float rates[3] = {static_cast<float>(line[kRates]),
                                static_cast<float>(line[kRates + 1]),
                                static_cast<float>(line[kRates + 2])};
        // The first line's pass integrated nothing; every later one the step of the time
        // column, which the loop formed by adding its interval to the previous sum.
        const float dt =
            i == 0
                ? 0.0f
                : static_cast<float>(static_cast<double>(time) - static_cast<double>(previousTime));
        previousTime = time;
        estimator.update(acceleration, rates, dt);
        Angles a{};
        estimator.getEuler(&a.roll, &a.pitch, &a.yaw);
        out.push_back(a);
        estimator.noteSatellite(time, static_cast<float>(line[kLatitude]),
                                static_cast<float>(line[kLongitude]));
    }
    return out;
}
