// A short look at the virtual board: the status LED's three lines driven through the mapped
// GPIO registers, and a register read from an I2C chip, all without a board.
#include <cstdio>
#include <memory>

#include "drivers/common/I2Cdev.h"
#include "drivers/common/Pin.h"
#include "sim/board/VirtualBoard.h"
#include "sim/chips/RegisterI2cChip.h"

int main() {
    sim::VirtualBoard board;
    board.install();
    auto chip = std::make_shared<sim::RegisterI2cChip>();
    chip->setReg(0x75, 0x42);
    board.attachI2c(0x68, chip);

    const uint8_t lines[] = {4, 27, 6};
    const char* names[] = {"red", "green", "blue"};
    for (int i = 0; i < 3; ++i) {
        Orvik::Pin pin(lines[i]);
        if (!pin.init()) {
            return 1;
        }
        pin.setMode(Orvik::Pin::GpioModeOutput);
        pin.write(0);
        std::printf("GPIO %2u (%s) is an output at level %d\n", lines[i], names[i],
                    board.gpio().level(lines[i]));
    }
    uint8_t value = 0;
    I2Cdev::readByte(0x68, 0x75, &value);
    std::printf("I2C chip 0x68 register 0x75 reads 0x%02X\n", value);
    std::printf("%zu accesses recorded\n", board.record().all().size());
    return 0;
}
