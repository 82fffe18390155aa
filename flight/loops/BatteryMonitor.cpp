/*
 * Turns raw ADC units into pack volts, publishes them and feeds usable readings to a two-state
 * low/recovered judgement. The thread body builds one monitor from the settings, starts it once,
 * then sleeps for whatever each pass returns, so a pass sets its own pace. The counters and flags
 * live in the monitor between passes and carry no lock, so one thread must own it.
 */
#include "flight/loops/BatteryMonitor.h"

#include <sys/time.h>

#include "drivers/board1/ADC_Orvik.h"
#include "drivers/board2/ADC_Orvik2.h"
#include "drivers/common/BoardUtil.h"
#include "drivers/common/ChannelPresence.h"
#include "flight/Console.h"
#include "flight/ThreadNames.h"
#include "flight/settings/Settings.h"
#include "flight/state/PublishedPasses.h"
#include "platform/Platform.h"

namespace {

constexpr int kSecondGeneration = 3;

uint64_t nowMicros() {
    timeval tv{};
    platform::gettimeofday(&tv);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

}  // namespace

// The presence pointer is a second view of the object adc owns, null when that ADC lacks the
// interface. It is taken from adc because input is empty after the move, so adc must stay declared
// first.
BatteryMonitor::BatteryMonitor(std::unique_ptr<ADC> input, Config given,
                               PublishedRecord<BatteryRecord>& out)
    : adc(std::move(input)),
      presence(dynamic_cast<const ChannelPresence*>(adc.get())),
      config(given),
      record(out) {}

void BatteryMonitor::start() {
    adc->initialize();
    record.publish({BatteryRecord::State::Unknown, 0.0f});
}

double BatteryMonitor::readVolts() {
    if (presence != nullptr && !presence->channel_open(config.channel)) {
        return -1.0;
    }
    const int units = adc->read(config.channel);
    const double volts = static_cast<double>(units) * config.voltsPerUnit;
    // A channel outside the board's reads -1, which no scale makes a voltage.
    if (units < 0 || volts > kHighestVolts) {
        return -1.0;
    }
    return volts;
}

unsigned BatteryMonitor::pass() {
    const uint64_t now = nowMicros();
    const double volts = readVolts();
    if (volts < 0.0) {
        // Two unusable readings in a row change neither the published voltage nor a running hold;
        // the third gives up on both.
        if (++unusableInARow < kUnusableInARow) {
            return kReadEveryUs;
        }
        if (!unreadableSaid) {
            consolePrintf(ConsoleLevel::Problem, "Battery monitor: channel %d unreadable\n",
                          config.channel);
            unreadableSaid = true;
        }
        record.publish({BatteryRecord::State::Unknown, 0.0f});
        // Whatever the pack did while it could not be read, its time on either side starts
        // over.
        crossed = false;
        return kRetryEveryUs;
    }
    unusableInARow = 0;
    unreadableSaid = false;
    record.publish({BatteryRecord::State::Known, static_cast<float>(volts)});
    judge(volts, now);
    return kReadEveryUs;
}

void BatteryMonitor::judge(double volts, uint64_t nowUs) {
    // With lowVolts at 10.5, the pack turns low below 10.5 but recovers only above 10.8; while
    // low, a reading of 10.6 restarts the hold.
    const bool across = low ? volts > config.lowVolts + kRecoveryMarginV : volts < config.lowVolts;
    if (!across) {
        crossed = false;
        return;
    }
    if (!crossed) {
        crossed = true;
        crossedAtUs = nowUs;
    }
    // The crossing reading itself gives a difference of 0, so one reading can never switch the
    // state.
    if (nowUs - crossedAtUs < kHoldUs) {
        return;
    }
    low = !low;
    crossed = false;
    consolePrintf(low ? ConsoleLevel::Problem : ConsoleLevel::Info,
                  low ? "Battery low: %.1f V\n" : "Battery recovered: %.1f V\n", volts);
}

std::unique_ptr<ADC> get_adc() {
    if (get_orvik_version() == kSecondGeneration) {
        return std::make_unique<ADC_Orvik2>();
    }
    return std::make_unique<ADC_Orvik>();
}

void* monitorBattery(void*) {
    // Named for ps and top: a battery thread that is busy is found at a glance.
    platform::set_thread_name(threadName::kBattery);
    const Settings& in = settings();
    // Config is filled by position, and its last two members are both doubles: keep scale before
    // threshold.
    BatteryMonitor monitor(get_adc(),
                           {in.batteryAdcChannel, in.batteryVoltsPerUnit, in.batteryLowVolts},
                           published.battery);
    monitor.start();
    for (;;) {
        platform::usleep(monitor.pass());
    }
}
