// Abstract analogue inputs.
#pragma once

class ADC {
  public:
    virtual ~ADC() = default;
    virtual void initialize() = 0;
    virtual int get_channel_count() = 0;
    // The channel's value, or -1 for a channel number out of range.
    virtual int read(int channel) = 0;
};
