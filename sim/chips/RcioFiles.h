// The second-generation kernel driver's channel files: /sys/kernel/rcio/rcin/ch0 to ch13 with
// the World's RC pulse widths and /sys/kernel/rcio/adc/ch0 to ch5 with its ADC values, each
// as decimal text and a line end, produced afresh on every read. While the aircraft carries a
// battery, adc/ch2 shows its sense divider's tap (BatteryPack).
//
// While the receiver hears no transmitter (the World's rcSignal off) no frames reach the
// co-processor, and the rcin files go on showing the widths it decoded last: nothing in them
// tells a lost signal from sticks held still, so the control thread passes the frozen values
// on. A channel that no frame has filled yet shows 0.
#pragma once

#include "drivers/common/BoardMap.h"

namespace sim {

class FileTree;
class World;

class RcioFiles {
  public:
    static constexpr const char* kRcinDirectory = BoardMap::kRcioRcInputFolder;
    static constexpr const char* kAdcDirectory = BoardMap::kRcioAdcFolder;
    static constexpr int kRcChannels = 14;
    static constexpr int kAdcChannels = 6;

    static void attach(FileTree& files, World& world);
};

}  // namespace sim
