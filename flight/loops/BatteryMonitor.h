// The battery monitor: a thread of normal priority that reads the pack's voltage from one ADC
// channel twice a second and publishes it for telemetry. It tells the pilot on the console
// when the pack has stayed low for a while, and when it has come back; a channel that gives
// nothing usable is said once, its voltage published as unknown and tried again every ten
// seconds. Nothing it meets stops the flight.
#pragma once

#include <cstdint>
#include <memory>

#include "drivers/common/ADC.h"
#include "flight/state/BatteryRecord.h"
#include "flight/state/PublishedRecord.h"

class ChannelPresence;

class BatteryMonitor {
  public:
    static constexpr unsigned kReadEveryUs = 500000;
    // How long the pack must stay on one side before the console hears of it: the sag of a
    // burst of full throttle is not a low pack.
    static constexpr uint64_t kHoldUs = 5000000;
    // Above the threshold by this much to count as recovered, so a pack resting just around
    // the threshold does not say low and recovered by turns.
    static constexpr double kRecoveryMarginV = 0.3;
    static constexpr int kUnusableInARow = 3;
    static constexpr unsigned kRetryEveryUs = 10000000;
    // What any pack this monitor is meant for can read; beyond it the scale or the wiring is
    // wrong, not the battery.
    static constexpr double kHighestVolts = 60.0;

    struct Config {
        int channel;
        double voltsPerUnit;
        double lowVolts;
    };

    BatteryMonitor(std::unique_ptr<ADC> adc, Config config, PublishedRecord<BatteryRecord>& record);
    BatteryMonitor(const BatteryMonitor&) = delete;
    BatteryMonitor& operator=(const BatteryMonitor&) = delete;

    // Initialises the ADC; the voltage is unknown until the first usable reading.
    void start();
    // One reading at the board clock's present time; returns the pause before the next.
    unsigned pass();

  private:
    // Volts at the pack, or a negative value for an unusable reading.
    double readVolts();
    void judge(double volts, uint64_t nowUs);

    std::unique_ptr<ADC> adc;
    const ChannelPresence* presence;  // null: the ADC cannot tell a missing channel
    Config config;
    PublishedRecord<BatteryRecord>& record;
    int unusableInARow = 0;
    bool unreadableSaid = false;
    bool low = false;
    // Whether, and since when, the readings lie on the far side of the threshold in force
    // (below it while the pack is fine, above it plus the margin while it is low).
    bool crossed = false;
    uint64_t crossedAtUs = 0;
};

// The analogue inputs of the board fitted: second generation when the product id is 3.
std::unique_ptr<ADC> get_adc();

// Thread body, started by the start-up when the settings name a battery channel. Never returns.
void* monitorBattery(void* arg);
