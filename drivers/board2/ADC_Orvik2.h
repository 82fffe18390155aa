// Second-generation analogue inputs: the board's kernel driver publishes each channel's value
// as decimal text in /sys/kernel/rcio/adc/ch0 to ch5.
#pragma once

#include "drivers/board2/RcioChannelFiles.h"
#include "drivers/common/ADC.h"
#include "drivers/common/ChannelPresence.h"

class ADC_Orvik2 : public ADC, public ChannelPresence {
  public:
    ADC_Orvik2();

    void initialize() override;
    int get_channel_count() override;
    // 0 when the channel file cannot be read.
    int read(int channel) override;
    int open_channel(int channel);
    bool channel_open(int channel) const override;

  private:
    RcioChannelFiles<6> channels;
};
