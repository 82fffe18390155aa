// Reads scenario files. One statement per line, '#' starts a comment:
//
//   name Circuit with two turns
//   duration 240                          suggested run length, seconds
//   start ground height=120 heading=90 lat=52.1 lon=4.4
//   start airborne speed=16 height=220 ground=120 heading=0
//   rc 0 ch0=1500 ch1=1500 ch2=1090 ch3=1500 ch4=1000 ch5=1500
//   rc 12 ch2=1800 over=3                 ramp to the value over 3 s
//   phase 12 take-off                     a phase runs until the next one starts
//   disturb 60 roll-rate=90               deg/s added to the body rate p (pitch-rate: q,
//                                         yaw-rate: r); roll=10, pitch=-5: degrees added
//                                         to the attitude in the program's angles
//   fault 0 /dev/spidev0.1 absent         none, absent, silent, corrupt, refuse-writes,
//   fault 30 i2c-1@0x77 read-error errno=5   read-error; devices as the board names them
//   rc-signal 80 lost                     the receiver loses the transmitter (back: regains)
//   battery 90 volts=10.2                 the aircraft's pack at this resting voltage (0 to
//                                         25.2 V); it discharges and sags from there
//   expect exit=1                         the program is to end with this status (a start
//                                         that must fail); without it, or with "expect
//                                         running", it is to run until the run ends
//
// Times are seconds from the start of the run, up to a week; statements may come in any order.
// Start values lie within physical ranges: heights and ground -500..9000 m, speed up to
// 80 m/s, heading -360..360 degrees.
#pragma once

#include <cstddef>
#include <string>

#include "sim/airframe/Scenario.h"

namespace sim {

class ScenarioParser {
  public:
    // Scenarios are short texts: anything longer is not one.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    // Only a regular file of at most kMaxFileBytes. On failure error holds "file:line:
    // message" (or the file and why it cannot be taken) and out is unspecified. A word of the
    // file that a message quotes is cut short and its control bytes escaped.
    static bool parseFile(const std::string& path, Scenario& out, std::string& error);
    // The same for text already read; sourceName stands for the file in messages.
    static bool parseText(const std::string& text, const std::string& sourceName, Scenario& out,
                          std::string& error);
};

}  // namespace sim
