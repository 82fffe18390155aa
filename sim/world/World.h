// What the virtual board's chips measure. Tests set it directly; in halvane-sim the airframe
// model drives it. It hands out consistent snapshots: one side writes, the chips of several
// program threads read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

namespace sim {

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct GnssFix {
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    double heightEllipsoidM = 0.0;
    double heightMslM = 0.0;
    double horizontalAccuracyM = 0.0;
    double verticalAccuracyM = 0.0;
    uint8_t fixType = 0;      // NAV-STATUS gpsFix: 0 no fix, 2 2D, 3 3D
    uint8_t statusFlags = 0;  // NAV-STATUS flags
    uint32_t timeOfWeekMs = 0;
    // Velocity over ground and the receiver's estimate of its accuracy (NAV-VELNED).
    double velocityNorthMs = 0.0;
    double velocityEastMs = 0.0;
    double velocityDownMs = 0.0;
    double speedAccuracyMs = 0.0;
};

struct WorldState {
    // Inertial truth in the aircraft's body axes (x, y, z as the flight program's body axes;
    // body z points up at rest, so a level aircraft at rest feels +9.80665 m/s² along z).
    Vec3 specificForce{0.0, 0.0, 9.80665};  // m/s²
    Vec3 angularRate;                       // rad/s
    Vec3 magneticField{20.0, 0.0, -40.0};   // µT
    double imuTemperatureC = 25.0;

    // Barometer.
    double pressureMbar = 1013.25;
    double temperatureC = 20.0;

    // Satellite receiver.
    GnssFix gnss;

    // RC receiver channels, pulse widths in microseconds.
    std::array<int, 14> rcChannelsUs{1500, 1500, 1090, 1500, 1000, 1500, 1500,
                                     1500, 1500, 1500, 1500, 1500, 1500, 1500};
    // Whether the receiver hears the transmitter. Without it a receiver sends no frames, so
    // the RC input keeps or loses its values as that input does when its pulses stop.
    bool rcSignal = true;
    // Second-generation ADC channel files, in the kernel interface's unit (millivolts).
    std::array<int, 6> adcValues{};
    // First-generation converter inputs AIN0 to AIN3, volts.
    std::array<double, 4> analogInputsV{};
    // The aircraft's battery at its terminals, volts; 0: no pack plugged in. While one is,
    // the board's sense divider puts it on ADC channel 2 of either generation in place of the
    // channel's own value (BatteryPack).
    double batteryVolts = 0.0;
};

class World {
  public:
    WorldState snapshot() const {
        std::lock_guard<std::mutex> lock(mutex);
        return state;
    }
    void set(const WorldState& next) {
        std::lock_guard<std::mutex> lock(mutex);
        state = next;
    }
    void update(const std::function<void(WorldState&)>& change) {
        std::lock_guard<std::mutex> lock(mutex);
        change(state);
    }

  private:
    mutable std::mutex mutex;
    WorldState state;
};

}  // namespace sim
