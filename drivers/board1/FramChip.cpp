#include "FramChip.h"

#include <cstring>

#include "drivers/common/I2Cdev.h"

namespace {

// A frame of 255 data bytes plus the low address byte would not fit the bus layer's count.
constexpr uint8_t kRefusedLength = 255;
constexpr uint8_t kReadFailed = 255;

uint8_t highByte(uint16_t address) {
    return static_cast<uint8_t>(address >> 8);
}
uint8_t lowByte(uint16_t address) {
    return static_cast<uint8_t>(address & 0xFF);
}

}  // namespace

FramChip::FramChip(uint8_t busAddress) : busAddress(busAddress) {}

bool FramChip::writeBytes(uint16_t address, uint8_t length, uint8_t* data) {
    if (length == kRefusedLength) {
        return false;
    }
    // The high address byte travels where a register byte would; the low one leads the data.
    uint8_t frame[kRefusedLength + 1];
    frame[0] = lowByte(address);
    if (length > 0) {
        std::memcpy(frame + 1, data, length);
    }
    return I2Cdev::writeBytes(busAddress, highByte(address), static_cast<uint8_t>(length + 1),
                              frame);
}

bool FramChip::writeByte(uint16_t address, uint8_t value) {
    return writeBytes(address, 1, &value);
}

uint8_t FramChip::readBytes(uint16_t address, uint8_t length, uint8_t* data) {
    // Sets the chip's address counter; the read that follows reports a chip that is not there.
    I2Cdev::writeByte(busAddress, highByte(address), lowByte(address));
    int8_t count = I2Cdev::readBytesNoRegAddress(busAddress, length, data, I2Cdev::readTimeout);
    return count < 0 ? kReadFailed : static_cast<uint8_t>(count);
}

uint8_t FramChip::readByte(uint16_t address, uint8_t* data) {
    return readBytes(address, 1, data);
}
