// What goes wrong with a device on the virtual board. Each kind means one thing wherever it
// is set (a device node, a board file, an I2C address or the whole bus, pigpio, a real
// folder); where a device has no such operation, the kind leaves it alone.
#pragma once

namespace sim {

enum class Fault {
    None,
    Absent,        // not there: opening it fails (ENOENT unless another errno is given), an
                   // I2C address does not acknowledge, pigpio does not start
    Silent,        // there but answering nothing: SPI reads zeros, I2C does not acknowledge,
                   // a file reads empty, pigpio delivers no alerts
    Corrupt,       // what it answers is garbled: received bytes, file content, alert ticks
    RefuseWrites,  // writes to it fail (EIO unless another errno is given)
    ReadError,     // reads and transfers from it fail (EIO unless another errno is given);
                   // pigpio, whose only reads are its alerts, delivers none
};

}  // namespace sim
