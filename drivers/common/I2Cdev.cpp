/*
 * Moves bytes between callers and registers of chips on the I2C bus. Bit and field functions rest
 * on the single byte and word functions, those on the block functions, and these on readFromChip
 * and writeFrame, which do the transfers through openChip. Changing part of a register takes a
 * read, a change in memory and a write of the whole register. Words travel high byte first in both
 * directions.
 */
#include "I2Cdev.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "drivers/common/BoardMap.h"
#include "platform/KernelInterfaces.h"
#include "platform/Platform.h"

uint16_t I2Cdev::readTimeout = 0;

namespace {

constexpr const char* kBusDevice = BoardMap::kI2cBus;
constexpr int kMaxWriteBytes = 127;  // the frame buffer holds the register byte and 127 more
// 63 words are 126 bytes, 127 with the register byte; a 64th word would need 129 and overrun the
// 128-byte frame.
constexpr int kMaxWriteWords = 63;
constexpr int kFrameBytes = 128;

// Opens the bus and selects the chip; -1 (with its message printed) on failure.
int openChip(uint8_t devAddr) {
    int fd = platform::open(kBusDevice, O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "Failed to open device: %s\n", std::strerror(errno));
        return -1;
    }
    // The ioctl takes the 7-bit address itself in its argument slot, not a pointer to it, hence
    // the cast from integer to pointer.
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(devAddr));
    if (platform::ioctl(fd, platform::kI2cSlave, address) < 0) {
        // The message is printed before the close, which could replace errno.
        std::fprintf(stderr, "Failed to select device: %s\n", std::strerror(errno));
        platform::close(fd);
        return -1;
    }
    return fd;
}

// Reads into data after an optional register byte; the signed 8-bit count or -1.
int8_t readFromChip(uint8_t devAddr, const uint8_t* regAddr, uint8_t length, uint8_t* data) {
    int fd = openChip(devAddr);
    if (fd < 0) {
        return -1;
    }
    // Sending the register byte alone points the chip at the register; the read that follows then
    // starts there. With a null regAddr this step is left out.
    if (regAddr != nullptr && platform::write(fd, regAddr, 1) != 1) {
        std::fprintf(stderr, "Failed to write reg: %s\n", std::strerror(errno));
        platform::close(fd);
        return -1;
    }
    // The count is kept as a signed 8-bit value: reads beyond 127 bytes report failure.
    int8_t count = static_cast<int8_t>(platform::read(fd, data, length));
    if (count < 0) {
        std::fprintf(stderr, "Failed to read device(%d): %s\n", count, std::strerror(errno));
    } else if (count != length) {
        // A short read is reported but not turned into a failure: the caller gets the smaller
        // count, and only that many bytes of data are filled.
        std::fprintf(stderr, "Short read  from device, expected %d, got %d\n", length, count);
    }
    platform::close(fd);
    return count;
}

// Sends the register byte and its data in a single write, because the bus driver makes each write
// call a transfer of its own and the chip takes the first byte of a transfer as the register. True
// only when the whole frame was accepted.
bool writeFrame(uint8_t devAddr, const uint8_t* frame, int frameLength) {
    int fd = openChip(devAddr);
    if (fd < 0) {
        return false;
    }
    ssize_t written = platform::write(fd, frame, static_cast<size_t>(frameLength));
    bool ok = false;
    if (written < 0) {
        std::fprintf(stderr, "Failed to write device(%d): %s\n", static_cast<int>(written),
                     std::strerror(errno));
    } else if (written != frameLength) {
        std::fprintf(stderr, "Short write to device, expected %d, got %d\n", frameLength,
                     static_cast<int>(written));
    } else {
        ok = true;
    }
    platform::close(fd);
    return ok;
}

// Where a group of bits lies in a register: mask selects it in place, shift is the position of its
// lowest bit.
struct Field {
    unsigned shift;
    unsigned mask;
};

// The field whose highest bit is bitStart and which is length bits long. A field that would
// reach below bit 0 or beyond bit 15 selects nothing, so no shift goes out of range.
Field fieldOf(uint8_t bitStart, uint8_t length) {
    if (length == 0 || bitStart > 15 || length > bitStart + 1) {
        return {0, 0};
    }
    // For bitStart 4 and length 3 the shift is 4 - 3 + 1 = 2 and the mask 0b111 << 2 = 0x1C, which
    // is bits 4 to 2.
    unsigned shift = static_cast<unsigned>(bitStart - length + 1);
    unsigned mask = ((1u << length) - 1u) << shift;
    return {shift, mask};
}

}  // namespace

int8_t I2Cdev::readBytes(uint8_t devAddr, uint8_t regAddr, uint8_t length, uint8_t* data,
                         uint16_t) {
    return readFromChip(devAddr, &regAddr, length, data);
}

// Sends no register byte, so the chip's own state decides which data comes back.
int8_t I2Cdev::readBytesNoRegAddress(uint8_t devAddr, uint8_t length, uint8_t* data, uint16_t) {
    return readFromChip(devAddr, nullptr, length, data);
}

int8_t I2Cdev::readByte(uint8_t devAddr, uint8_t regAddr, uint8_t* data, uint16_t timeout) {
    return readBytes(devAddr, regAddr, 1, data, timeout);
}

int8_t I2Cdev::readWords(uint8_t devAddr, uint8_t regAddr, uint8_t length, uint16_t* data,
                         uint16_t) {
    // Sized for the largest length a uint8_t can hold, so the buffer does not depend on the
    // caller's value.
    uint8_t bytes[2 * 255];
    int8_t count =
        readBytes(devAddr, regAddr, static_cast<uint8_t>(length * 2), bytes, I2Cdev::readTimeout);
    // Turns the -1 of a failed byte read into the 0 that word reads report.
    if (count <= 0) {
        return 0;
    }
    // After a short read only complete pairs count: 5 bytes give 2 words and the odd byte is
    // dropped.
    int words = count / 2;
    for (int i = 0; i < words; ++i) {
        // The first byte of each pair is the high one: 0x12 then 0x34 becomes 0x1234.
        data[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    }
    return static_cast<int8_t>(words);
}

int8_t I2Cdev::readWord(uint8_t devAddr, uint8_t regAddr, uint16_t* data, uint16_t timeout) {
    return readWords(devAddr, regAddr, 1, data, timeout);
}

int8_t I2Cdev::readBit(uint8_t devAddr, uint8_t regAddr, uint8_t bitNum, uint8_t* data,
                       uint16_t timeout) {
    uint8_t byte = 0;
    int8_t count = readByte(devAddr, regAddr, &byte, timeout);
    // When the read fails, the caller's data is left untouched, so the count must be checked
    // before the value is used.
    if (count > 0) {
        *data = static_cast<uint8_t>(byte & (1u << bitNum));
    }
    return count;
}

int8_t I2Cdev::readBitW(uint8_t devAddr, uint8_t regAddr, uint8_t bitNum, uint16_t* data,
                        uint16_t timeout) {
    uint16_t word = 0;
    int8_t count = readWord(devAddr, regAddr, &word, timeout);
    if (count > 0) {
        *data = static_cast<uint16_t>(word & (1u << bitNum));
    }
    return count;
}

int8_t I2Cdev::readBits(uint8_t devAddr, uint8_t regAddr, uint8_t bitStart, uint8_t length,
                        uint8_t* data, uint16_t timeout) {
    uint8_t byte = 0;
    int8_t count = readByte(devAddr, regAddr, &byte, timeout);
    if (count > 0) {
        // The field is handed over shifted down to bit 0: from 0xB4, bitStart 5 and length 3
        // select 0x30 with mask 0x38, which becomes 6.
        Field field = fieldOf(bitStart, length);
        *data = static_cast<uint8_t>((byte & field.mask) >> field.shift);
    }
    return count;
}

int8_t I2Cdev::readBitsW(uint8_t devAddr, uint8_t regAddr, uint8_t bitStart, uint8_t length,
                         uint16_t* data, uint16_t timeout) {
    uint16_t word = 0;
    int8_t count = readWord(devAddr, regAddr, &word, timeout);
    if (count > 0) {
        Field field = fieldOf(bitStart, length);
        *data = static_cast<uint16_t>((word & field.mask) >> field.shift);
    }
    return count;
}

bool I2Cdev::writeBytes(uint8_t devAddr, uint8_t regAddr, uint8_t length, uint8_t* data) {
    if (length > kMaxWriteBytes) {
        std::fprintf(stderr, "Byte write count (%d) > 127\n", length);
        return false;
    }
    uint8_t frame[kFrameBytes];
    frame[0] = regAddr;
    // With length 0 the frame is the register byte alone and data may be null, which memcpy does
    // not allow even for no bytes.
    if (length > 0) {
        std::memcpy(frame + 1, data, length);
    }
    return writeFrame(devAddr, frame, length + 1);
}

bool I2Cdev::writeWords(uint8_t devAddr, uint8_t regAddr, uint8_t length, uint16_t* data) {
    if (length > kMaxWriteWords) {
        std::fprintf(stderr, "Word write count (%d) > 63\n", length);
        return false;
    }
    uint8_t frame[kFrameBytes];
    frame[0] = regAddr;
    for (int i = 0; i < length; ++i) {
        // Splits each word high byte first, the order readWords puts together again; word i fills
        // frame bytes 1 + 2i and 2 + 2i, behind the register byte.
        frame[1 + 2 * i] = static_cast<uint8_t>(data[i] >> 8);
        frame[2 + 2 * i] = static_cast<uint8_t>(data[i] & 0xFF);
    }
    return writeFrame(devAddr, frame, 2 * length + 1);
}

bool I2Cdev::writeByte(uint8_t devAddr, uint8_t regAddr, uint8_t data) {
    return writeBytes(devAddr, regAddr, 1, &data);
}

bool I2Cdev::writeWord(uint8_t devAddr, uint8_t regAddr, uint16_t data) {
    return writeWords(devAddr, regAddr, 1, &data);
}

bool I2Cdev::writeBit(uint8_t devAddr, uint8_t regAddr, uint8_t bitNum, uint8_t data) {
    uint8_t byte = 0;
    // Stops on an error and on an empty read alike; otherwise the zero in byte would be written
    // back and clear the register's other bits.
    if (readByte(devAddr, regAddr, &byte, I2Cdev::readTimeout) <= 0) {
        return false;
    }
    // Any nonzero data sets the bit, zero clears it, and the other seven bits go back as they were
    // read.
    byte = static_cast<uint8_t>(data != 0 ? (byte | (1u << bitNum)) : (byte & ~(1u << bitNum)));
    return writeByte(devAddr, regAddr, byte);
}

bool I2Cdev::writeBitW(uint8_t devAddr, uint8_t regAddr, uint8_t bitNum, uint16_t data) {
    uint16_t word = 0;
    // Here a failed read shows as 0 rather than -1, as readWords reports it.
    if (readWord(devAddr, regAddr, &word, I2Cdev::readTimeout) <= 0) {
        return false;
    }
    word = static_cast<uint16_t>(data != 0 ? (word | (1u << bitNum)) : (word & ~(1u << bitNum)));
    return writeWord(devAddr, regAddr, word);
}

bool I2Cdev::writeBits(uint8_t devAddr, uint8_t regAddr, uint8_t bitStart, uint8_t length,
                       uint8_t data) {
    uint8_t byte = 0;
    if (readByte(devAddr, regAddr, &byte, I2Cdev::readTimeout) <= 0) {
        return false;
    }
    // A field that fieldOf rejects has mask 0, so the register is written back with the value just
    // read.
    Field field = fieldOf(bitStart, length);
    // Data is masked after the shift, so bits too high for the field cannot spill into its
    // neighbours. With 0xFF in the register, bitStart 4, length 3 and data 5, 0xE3 | 0x14 writes
    // 0xF7.
    byte =
        static_cast<uint8_t>((byte & ~field.mask) | ((unsigned{data} << field.shift) & field.mask));
    return writeByte(devAddr, regAddr, byte);
}

bool I2Cdev::writeBitsW(uint8_t devAddr, uint8_t regAddr, uint8_t bitStart, uint8_t length,
                        uint16_t data) {
    uint16_t word = 0;
    if (readWord(devAddr, regAddr, &word, I2Cdev::readTimeout) <= 0) {
        return false;
    }
    Field field = fieldOf(bitStart, length);
    // As in writeBits, over 16 bits: 0x1234 with bitStart 11, length 4 and data 5 has mask 0x0F00
    // and becomes 0x1534.
    word = static_cast<uint16_t>((word & ~field.mask) |
                                 ((unsigned{data} << field.shift) & field.mask));
    return writeWord(devAddr, regAddr, word);
}
