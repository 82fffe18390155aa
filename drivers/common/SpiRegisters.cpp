/*
 * Frames register accesses as an address byte followed by data in one SPI transfer: read is a
 * write with the read flag set and a zero data byte, while readBurst builds a longer frame of its
 * own.
 */
#include "drivers/common/SpiRegisters.h"

#include <cstring>

#include "drivers/common/SPIdev.h"
#include "platform/Platform.h"

namespace {

constexpr unsigned int kSpeedHz = 1000000;
constexpr unsigned char kBitsPerWord = 8;
constexpr unsigned short kDelayUsecs = 0;
constexpr unsigned int kFrameBytes = SpiRegisters::kMaxBurst + 1;
constexpr useconds_t kBurstPauseUs = 50;

}  // namespace

unsigned char SpiRegisters::write(const char* device, unsigned char reg, unsigned char value) {
    unsigned char tx[2] = {reg, value};
    // Stays zero when the device does not open, so the caller then gets 0.
    unsigned char rx[2] = {0, 0};
    SPIdev::transfer(device, tx, rx, 2, kSpeedHz, kBitsPerWord, kDelayUsecs);
    return rx[1];
}

unsigned char SpiRegisters::read(const char* device, unsigned char reg) {
    return write(device, reg | READ_FLAG, 0x00);
}

void SpiRegisters::readBurst(const char* device, unsigned char address, unsigned char* buf,
                             unsigned int count) {
    if (count > kMaxBurst) {
        return;
    }
    unsigned char tx[kFrameBytes];
    unsigned char rx[kFrameBytes];
    std::memset(tx, 0, sizeof tx);
    std::memset(rx, 0, sizeof rx);
    tx[0] = address | READ_FLAG;
    SPIdev::transfer(device, tx, rx, count + 1, kSpeedHz, kBitsPerWord, kDelayUsecs);
    // rx[0] came in while the address went out, so the data start at rx[1]: 14 registers take a
    // 15-byte transfer.
    std::memcpy(buf, rx + 1, count);
    platform::usleep(kBurstPauseUs);
}
