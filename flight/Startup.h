// The program's start-up: numbers the run, creates the attitude log, checks for the outside
// autopilot, brings up the sensors, the estimator, the worker threads and the LED, calibrates
// the gyroscope and then runs the attitude loop for ever.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "drivers/common/InertialSensor.h"
#include "drivers/common/Led.h"
#include "flight/estimator/AHRS.h"
#include "flight/estimator/FlightEstimator.h"
#include "flight/settings/Settings.h"

// "mpu" or "lsm": a new, unprobed sensor, announced on standard output; any other name gives
// an empty pointer.
std::unique_ptr<InertialSensor> get_inertial_sensor(std::string name);

// The estimator the settings choose, measuring with ahrs, which must outlive it. Chosen once
// for the run: the loops take what it needs from it and never ask the settings again.
std::unique_ptr<FlightEstimator> chooseEstimator(const Settings& chosen, AHRS& ahrs);

// The status LED of the board fitted: the second-generation LED only on the second generation,
// since on the first its lines are the PPM input (GPIO 4) and the PWM chip's output enable
// (GPIO 27).
std::unique_ptr<Led> get_status_led();

// Runs the program with its counter and logs in projectDir. Returns only on a start-up
// failure, with the exit status. `numbered`, when given, hears the run number once the run
// has taken it (stored in the counter when it could be): a program that runs Halvane beside
// itself names its own files after it.
int runHalvane(const std::string& projectDir,
               const std::function<void(int run)>& numbered = nullptr);
