// Abstract RC output: servo and motor pulses, widths in microseconds, frequencies in hertz.
#pragma once

class RCOutput {
  public:
    virtual ~RCOutput() = default;
    virtual bool initialize(int channel) = 0;
    virtual bool enable(int channel) = 0;
    virtual bool set_frequency(int channel, float frequency) = 0;
    virtual bool set_duty_cycle(int channel, float value) = 0;
};
