// Lights the first-generation LED and drives one RC output on a virtual board, then reads
// both back from the emulated PWM controller. Exit status 0 when everything came out right.
#include <cmath>
#include <cstdio>

#include "drivers/board1/Led_Orvik.h"
#include "drivers/board1/RCOutput_Orvik.h"
#include "sim/board/VirtualBoard.h"
#include "sim/wiring/BoardIoWiring.h"

int main() {
    sim::VirtualBoard board;
    board.install();
    board.useVirtualClock();
    sim::BoardIo1 io = sim::attachBoardIo1(board, false);

    Led_Orvik led;
    if (!led.initialize()) {
        std::puts("LED did not initialise");
        return 1;
    }
    led.setColor(Green);

    RCOutput_Orvik output;
    output.initialize(0);
    output.set_frequency(0, 50.0f);
    output.enable(0);
    output.set_duty_cycle(0, 1500.0f);

    sim::Pca9685Chip::Output green = io.pwmChip->output(1);
    sim::Pca9685Chip::Output red = io.pwmChip->output(2);
    sim::Pca9685Chip::Output servo = io.pwmChip->output(3);
    bool ok = green.fullyOff && red.offCount == 4095 &&
              std::fabs(servo.pulseUs - 1500.0) < 20000.0 / 4096 && servo.periodUs == 20000.0;
    std::printf("green %s, red %u, servo %.1f us of %.1f us\n", green.fullyOff ? "lit" : "dark",
                static_cast<unsigned>(red.offCount), servo.pulseUs, servo.periodUs);
    return ok ? 0 : 1;
}
