/*
 * Runs one SPI transfer as a single ioctl on a spidev node: transfer opens the node, lets
 * transferOn build and send the request, and closes the node whatever the result.
 */
#include "SPIdev.h"

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/KernelInterfaces.h"
#include "platform/Platform.h"

int SPIdev::transfer(const char* device, unsigned char* tx, unsigned char* rx, unsigned int length,
                     unsigned int speed_hz, unsigned char bits_per_word,
                     unsigned short delay_usecs) {
    int fd = platform::open(device, O_RDWR);
    if (fd < 0) {
        std::printf("Error: Can not open SPI device\n");
        return -1;
    }
    int result = transferOn(fd, tx, rx, length, speed_hz, bits_per_word, delay_usecs);
    platform::close(fd);
    return result;
}

int SPIdev::transferOn(int fd, unsigned char* tx, unsigned char* rx, unsigned int length,
                       unsigned int speed_hz, unsigned char bits_per_word,
                       unsigned short delay_usecs) {
    platform::SpiTransfer record;
    // Fields not assigned below reach the driver as zero.
    std::memset(&record, 0, sizeof record);
    // The request carries the addresses as 64-bit integers. Both buffers must hold length bytes,
    // since one byte comes in for each byte sent.
    record.tx_buf = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tx));
    record.rx_buf = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rx));
    record.len = length;
    record.speed_hz = speed_hz;
    record.bits_per_word = bits_per_word;
    record.delay_usecs = delay_usecs;
    return platform::ioctl(fd, platform::kSpiIocMessage1, &record);
}
