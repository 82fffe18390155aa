// The few kernel ABI records and request codes that Halvane speaks, written out here so that
// drivers depend on the seam alone. Layouts follow the kernel's user-space interfaces of
// spidev and i2c-dev.
#pragma once

#include <cstdint>

namespace platform {

// One record of the spidev message request: the buffers travel as 64-bit addresses.
struct SpiTransfer {
    uint64_t tx_buf;
    uint64_t rx_buf;
    uint32_t len;
    uint32_t speed_hz;
    uint16_t delay_usecs;
    uint8_t bits_per_word;
    uint8_t cs_change;
    uint8_t tx_nbits;
    uint8_t rx_nbits;
    uint8_t word_delay_usecs;
    uint8_t pad;
};
static_assert(sizeof(SpiTransfer) == 32, "spidev transfer record is 32 bytes");

// _IOW('k', 0, char[32]): one transfer record.
constexpr unsigned long kSpiIocMessage1 = 0x40206B00UL;

// i2c-dev: select the chip address used by the following read and write calls.
constexpr unsigned long kI2cSlave = 0x0703UL;

}  // namespace platform
