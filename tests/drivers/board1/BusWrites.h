// The write transfers a driver sent to one I2C address, as the virtual board recorded them.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/VirtualBoard.h"

// minLength 2 leaves out the register selections that precede a read.
inline std::vector<std::vector<uint8_t>> i2cWrites(sim::VirtualBoard& board, uint8_t address,
                                                   size_t minLength = 1) {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::Access& a : board.record().i2cTransfers(address)) {
        if (a.kind == sim::Access::Kind::I2cWrite && a.tx.size() >= minLength) {
            out.push_back(a.tx);
        }
    }
    return out;
}
