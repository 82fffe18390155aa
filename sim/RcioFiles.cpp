/*
 * Registers one file per RC input and ADC channel on the board, each with a callback that formats
 * that channel's value from a world snapshot as a line of text.
 */
#include "sim/RcioFiles.h"

#include <memory>
#include <string>

#include "sim/VirtualBoard.h"

namespace sim {

void RcioFiles::attach(VirtualBoard& board) {
    // The callbacks keep this raw pointer, so the world must outlive the files' use.
    World* world = &board.world();
    for (int channel = 0; channel < kRcChannels; ++channel) {
        board.addFile(std::string(kRcinDirectory) + "/ch" + std::to_string(channel),
                      std::make_shared<GeneratedFile>([world, channel] {
                          return std::to_string(world->snapshot().rcChannelsUs[channel]) + "\n";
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
