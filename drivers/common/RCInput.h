// Abstract RC input: the pilot's channels as pulse widths in microseconds.
#pragma once

class RCInput {
  public:
    virtual ~RCInput() = default;
    virtual void initialize() = 0;
    // The channel's pulse width in microseconds, or -1 for a channel number out of range.
    virtual int read(int channel) = 0;
};
