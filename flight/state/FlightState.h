// The flight state: the process-wide values through which the main, control, barometer and
// satellite threads exchange data. Each float is written whole by its writer and read whole by
// its readers; readers may combine values of different passes. What the passes publish for
// readers beyond the loops (telemetry, halvane-sim) is in the published records, each whole
// from one pass.
#pragma once

#include <string>

#include "flight/logging/LogStream.h"
#include "flight/state/PublishedPasses.h"
#include "flight/state/RelaxedAtomic.h"

using SharedFloat = RelaxedAtomic<float>;

// Attitude in radians (main thread, every attitude pass).
extern SharedFloat roll, pitch, yaw;
// Body rates in rad/s after scaling and gyroscope offsets (the estimator).
extern SharedFloat p, q, r;
// Primary sensor in body axes, before any conversion: m/s², rad/s, µT.
extern SharedFloat accx, accy, accz, gyrx, gyry, gyrz, magx, magy, magz;
// Second sensor: acceleration and rate in body axes, field in its own axes.
extern SharedFloat accx2, accy2, accz2, gyrx2, gyry2, gyrz2, magx2, magy2, magz2;
// Time sum of the attitude loop, seconds. Summed in double precision and logged as the float
// nearest to it: a float sum of 7.7 ms steps falls behind by 0.23 s in ten minutes, and past
// 2048 s its step (244 µs) swallows a third of every pass.
extern RelaxedAtomic<double> tsum;
// Latest satellite fix: degrees and metres. Cleared together after every attitude-log line.
extern SharedFloat latitude, longitude, l_acc, h_ell, h_msl, h_acc;
// All six to zero: no fix.
void clearSatelliteValues();

// Run number and attitude log path: written by the start-up before any thread starts, read-only
// afterwards.
extern int num;
extern std::string buffer;
// The attitude log stream (main thread only).
extern LogStream output;
// Where the run counter and the output folder live; set by the start-up before any thread.
extern std::string projectDirectory;
