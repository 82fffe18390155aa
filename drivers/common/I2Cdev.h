// Register-level access to chips on I2C bus 1. Every operation opens "/dev/i2c-1", selects the
// chip, transfers and closes again; nothing survives a call. Failures print one line on
// standard error and return -1 (byte reads), 0 (word reads) or false (writes).
#pragma once

#include <cstdint>

class I2Cdev {
  public:
    I2Cdev() = default;

    // Handed on as the timeout of every read; no operation acts on it.
    static uint16_t readTimeout;

    static int8_t readBit(uint8_t devAddr, uint8_t regAddr, uint8_t bitNum, uint8_t* data,
                          uint16_t timeout = readTimeout);
    static int8_t readBitW(uint8_t devAddr, uint8_t regAddr, uint8_t bitNum, uint16_t* data,
                           uint16_t timeout = readTimeout);
    static int8_t readBits(uint8_t devAddr, uint8_t regAddr, uint8_t bitStart, uint8_t length,
                           uint8_t* data, uint16_t timeout = readTimeout);
    static int8_t readBitsW(uint8_t devAddr, uint8_t regAddr, uint8_t bitStart, uint8_t length,
                            uint16_t* data, uint16_t timeout = readTimeout);
    static int8_t readByte(uint8_t devAddr, uint8_t regAddr, uint8_t* data,
                           uint16_t timeout = readTimeout);
    static int8_t readWord(uint8_t devAddr, uint8_t regAddr, uint16_t* data,
                           uint16_t timeout = readTimeout);
    static int8_t readBytes(uint8_t devAddr, uint8_t regAddr, uint8_t length, uint8_t* data,
                            uint16_t timeout = readTimeout);
    static int8_t readBytesNoRegAddress(uint8_t devAddr, uint8_t length, uint8_t* data,
                                        uint16_t timeout = readTimeout);
    static int8_t readWords(uint8_t devAddr, uint8_t regAddr, uint8_t length, uint16_t* data,
                            uint16_t timeout = readTimeout);

    static bool writeBit(uint8_t devAddr, uint8_t regAddr, uint8_t bitNum, uint8_t data);
    static bool writeBitW(uint8_t devAddr, uint8_t regAddr, uint8_t bitNum, uint16_t data);
    static bool writeBits(uint8_t devAddr, uint8_t regAddr, uint8_t bitStart, uint8_t length,
                          uint8_t data);
    static bool writeBitsW(uint8_t devAddr, uint8_t regAddr, uint8_t bitStart, uint8_t length,
                           uint16_t data);
    static bool writeByte(uint8_t devAddr, uint8_t regAddr, uint8_t data);
    static bool writeWord(uint8_t devAddr, uint8_t regAddr, uint16_t data);
    static bool writeBytes(uint8_t devAddr, uint8_t regAddr, uint8_t length, uint8_t* data);
    static bool writeWords(uint8_t devAddr, uint8_t regAddr, uint8_t length, uint16_t* data);
};
