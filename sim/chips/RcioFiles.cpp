/*
 * Publishes receiver channels and ADC readings as text files whose content is generated from a
 * World snapshot. Each generator returns one decimal number and a newline.
 */
#include "sim/chips/RcioFiles.h"

#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "sim/board/FileTree.h"
#include "sim/world/BatteryPack.h"
#include "sim/world/World.h"

namespace sim {

namespace {

constexpr double kMillivoltsPerVolt = 1000.0;

// What the board's I/O co-processor last decoded from the receiver.
struct DecodedChannels {
    // Guards widths, which the generators of all receiver channels share.
    std::mutex mutex;
    std::array<int, RcioFiles::kRcChannels> widths{};
};

}  // namespace

void RcioFiles::attach(FileTree& files, World& world) {
    // The generators keep this bare pointer, so the World must outlive them; the decoded widths
    // are owned jointly by the generators instead.
    World* source = &world;
    auto decoded = std::make_shared<DecodedChannels>();
    for (int channel = 0; channel < kRcChannels; ++channel) {
        files.add(std::string(kRcinDirectory) + "/ch" + std::to_string(channel),
                  std::make_shared<GeneratedFile>([source, decoded, channel] {
                      const WorldState state = source->snapshot();
                      std::lock_guard<std::mutex> lock(decoded->mutex);
                      // Without a signal the widths from the last generation that had one are
                      // repeated, or 0 if there was none. Any channel's generator refreshes the
                      // whole array.
                      if (state.rcSignal) {
                          decoded->widths = state.rcChannelsUs;
                      }
                      return std::to_string(decoded->widths[channel]) + "\n";
                  }));
    }
    for (int channel = 0; channel < kAdcChannels; ++channel) {
        files.add(std::string(kAdcDirectory) + "/ch" + std::to_string(channel),
                  std::make_shared<GeneratedFile>([source, channel] {
                      const WorldState state = source->snapshot();
                      int value = state.adcValues[channel];
                      // A positive pack voltage overrides the sense channel's set value: a sense
                      // voltage of 1.2346 V reads as 1235.
                      if (channel == BatteryPack::kSenseChannel && state.batteryVolts > 0.0) {
                          value = static_cast<int>(std::lround(
                              BatteryPack::senseVolts(state.batteryVolts) * kMillivoltsPerVolt));
                      }
                      return std::to_string(value) + "\n";
                  }));
    }
}

}  // namespace sim
