// The process-wide device objects. The barometer is driven by the barometer thread after the
// start-up has initialised it, and read by the attitude loop through its getters; the receiver
// link and pos_data belong to the satellite thread; the LED is lit by the start-up and turned
// Red by the control thread, always through ledStatus.
#pragma once

#include <memory>
#include <vector>

#include "drivers/common/BoardMap.h"
#include "drivers/common/Led.h"
#include "drivers/common/MS5611.h"
#include "drivers/common/Ublox.h"
#include "flight/StatusLed.h"

// The receiver's chip select, where either receiver link reads it.
constexpr const char* kReceiverDevice = BoardMap::kReceiverSpi;

extern MS5611 barometer;
extern std::vector<double> pos_data;
extern Ublox gps;
// Created by the start-up for the board generation fitted, before any thread starts.
extern std::unique_ptr<Led> led;
extern StatusLed ledStatus;
