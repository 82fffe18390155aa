#include "sim/chips/RcioFiles.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "sim/board/VirtualBoard.h"

namespace sim {

namespace {

// What the board's I/O co-processor last decoded from the receiver.
struct DecodedChannels {
    std::mutex mutex;
    std::array<int, RcioFiles::kRcChannels> widths{};
};

}  // namespace

void RcioFiles::attach(VirtualBoard& board) {
    World* world = &board.world();
    auto decoded = std::make_shared<DecodedChannels>();
    for (int channel = 0; channel < kRcChannels; ++channel) {
        board.addFile(std::string(kRcinDirectory) + "/ch" + std::to_string(channel),
                      std::make_shared<GeneratedFile>([world, decoded, channel] {
                          const WorldState state = world->snapshot();
                          std::lock_guard<std::mutex> lock(decoded->mutex);
                          if (state.rcSignal) {
                              decoded->widths = state.rcChannelsUs;
                          }
                          return std::to_string(decoded->widths[channel]) + "\n";
                      }));
    }
    for (int channel = 0; channel < kAdcChannels; ++channel) {
        board.addFile(std::string(kAdcDirectory) + "/ch" + std::to_string(channel),
                      std::make_shared<GeneratedFile>([world, channel] {
                          return std::to_string(world->snapshot().adcValues[channel]) + "\n";
                      }));
    }
}

}  // namespace sim
