// Register access to a chip on a spidev node, as the SPI inertial sensors frame it: byte 0
// carries the register address, with bit 7 set to read, and the data follow in the same
// transfer. One transfer at 1 MHz, 8 bits per word.
#pragma once

class SpiRegisters {
  public:
    static constexpr unsigned char READ_FLAG = 0x80;
    // A burst's frame is 255 bytes, one of them the address.
    static constexpr unsigned int kMaxBurst = 254;

    // Writes value to reg; what the chip clocked out during the data byte.
    static unsigned char write(const char* device, unsigned char reg, unsigned char value);
    // reg with the read flag added.
    static unsigned char read(const char* device, unsigned char reg);
    // count bytes from address (the read flag added, any other flag the chip wants already in
    // it) into buf, then a short pause. A count above kMaxBurst is refused: no transfer, buf
    // untouched.
    static void readBurst(const char* device, unsigned char address, unsigned char* buf,
                          unsigned int count);
};
