// The first-generation board's 16-channel, 12-bit PWM controller on I2C. It runs from the
// board's external clock: 4096 counts per period, 6000 periods per second at a prescale of 0.
#pragma once

#include <cstdint>

class PCA9685 {
  public:
    explicit PCA9685(uint8_t address);

    void initialize();
    bool testConnection();
    void sleep();
    void restart();
    float getFrequency();
    void setFrequency(float frequency);

    void setPWM(uint8_t channel, uint16_t on, uint16_t off);
    void setPWM(uint8_t channel, uint16_t off);
    void setPWMmS(uint8_t channel, float length);
    void setPWMuS(uint8_t channel, float length);

    void setAllPWM(uint16_t on, uint16_t off);
    void setAllPWM(uint16_t off);
    void setAllPWMmS(float length);
    void setAllPWMuS(float length);

  private:
    uint8_t devAddr;
    // Hz as the chip reports it back; 0 until initialize() or setFrequency() has read it, so
    // pulse lengths given before then turn the output fully off.
    float frequency = 0.0f;
};
