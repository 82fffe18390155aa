/*
 * Creates one generation's I/O devices, registers them with the board and returns handles to the
 * same objects, so a caller can inspect what the program drives.
 */
#include "sim/wiring/BoardIoWiring.h"

#include "sim/board/VirtualBoard.h"
#include "sim/chips/RcioFiles.h"

namespace sim {

BoardIo1 attachBoardIo1(VirtualBoard& board, bool startPpm) {
    BoardIo1 io;
    GpioBlock* gpio = &board.gpio();
    // Evaluated at each call, so it follows the pin's present state; it holds a pointer into the
    // board and must not run after the board is gone.
    io.pwmChip = std::make_shared<Pca9685Chip>([gpio] {
        return gpio->isOutput(kOutputEnableGpio) && gpio->level(kOutputEnableGpio) == 0;
    });
    io.converter = std::make_shared<Ads1115Chip>(board.chipContext());
    io.fram = std::make_shared<FramMemory>();
    board.attachI2c(kPwmChipAddress, io.pwmChip);
    board.attachI2c(kConverterAddress, io.converter);
    board.attachI2c(kFramAddress, io.fram);
    board.setProductIdText("0x0001");
    // Created even when not started, so the handle is never null.
    io.ppm = std::make_unique<PpmSource>(board.world(), board.pigpio(), board.gpio());
    if (startPpm) {
        io.ppm->start();
    }
    return io;
}

BoardIo2 attachBoardIo2(VirtualBoard& board) {
    BoardIo2 io;
    RcioFiles::attach(board.fileTree(), board.world());
    io.pwm = std::make_shared<SysfsPwmChip>();
    io.pwm->attach(board.fileTree());
    board.setProductIdText("0x0003");
    return io;
}

}  // namespace sim
