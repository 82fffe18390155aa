// Second-generation RC input: the board's kernel driver publishes each channel's pulse width
// as decimal text in /sys/kernel/rcio/rcin/ch0 to ch13.
#pragma once

#include "drivers/board2/RcioChannelFiles.h"
#include "drivers/common/RCInput.h"

class RCInput_Orvik2 : public RCInput {
  public:
    RCInput_Orvik2();

    void initialize() override;
    // 0 when the channel file cannot be read: no pulse, so nothing moves.
    int read(int channel) override;
    int open_channel(int channel);

  private:
    RcioChannelFiles<14> channels;
};
