// The only path to the SPI bus: one full-duplex transfer on a spidev node, with the device
// opened and closed around it, or on a node the caller keeps open.
#pragma once

class SPIdev {
  public:
    // The request's result (bytes transferred, negative on failure), or -1 when the device
    // does not open; then a message goes to standard output and the buffers stay untouched.
    static int transfer(const char* device, unsigned char* tx, unsigned char* rx,
                        unsigned int length, unsigned int speed_hz = 1000000,
                        unsigned char bits_per_word = 8, unsigned short delay_usecs = 0);
    // The same transfer on a node the caller opened (read and write) and keeps: the request's
    // result, with nothing printed.
    static int transferOn(int fd, unsigned char* tx, unsigned char* rx, unsigned int length,
                          unsigned int speed_hz, unsigned char bits_per_word,
                          unsigned short delay_usecs);
};
