// Where the Raspberry Pi and the Orvik boards put each device: the device nodes, the chips'
// bus addresses, the GPIO lines and the kernel's files of each board generation. The drivers,
// the flight program and the virtual board's emulators all take them from here, so a driver
// and the chip it talks to can never disagree; the Python tools read the same paths from
// tools/halvane_boardmap.py, which a test holds to this header. Because a typo here would be
// shared by both sides, a test also holds the map to a table of the literal values.
#pragma once

#include <cstdint>

namespace BoardMap {

// ---- SPI: one chip a chip select ---------------------------------------------------------

constexpr const char* kReceiverSpi = "/dev/spidev0.0";  // the u-blox satellite receiver
constexpr const char* kMpu9250Spi = "/dev/spidev0.1";   // the primary IMU
constexpr const char* kLsm9ds1MagnetometerSpi = "/dev/spidev0.2";
constexpr const char* kLsm9ds1AccelGyroSpi = "/dev/spidev0.3";

// ---- I2C bus 1 and its chips' 7-bit addresses --------------------------------------------

constexpr const char* kI2cBus = "/dev/i2c-1";
constexpr uint8_t kBarometerAddress = 0x77;  // MS5611, both generations
// First generation only.
constexpr uint8_t kPwmChipAddress = 0x40;    // PCA9685: the LED on outputs 0 to 2, RC on 3 to 15
constexpr uint8_t kConverterAddress = 0x48;  // ADS1115
constexpr uint8_t kFramAddress = 0x50;       // the ferroelectric RAM

// ---- GPIO --------------------------------------------------------------------------------

// The register block is mapped from physical memory; where it lies depends on the Pi's
// generation, which the processor information names.
constexpr const char* kPhysicalMemory = "/dev/mem";
constexpr const char* kCpuInfo = "/proc/cpuinfo";
// First generation: the PPM receiver's line and the PWM chip's output enable (active low).
constexpr uint8_t kPpmGpio = 4;
constexpr uint8_t kPwmOutputEnableGpio = 27;
// Second generation: the RGB LED's three active-low lines.
constexpr uint8_t kLedRedGpio = 4;
constexpr uint8_t kLedGreenGpio = 27;
constexpr uint8_t kLedBlueGpio = 6;

// ---- kernel files ------------------------------------------------------------------------

// The board's identification in the device tree: product id 3 is the second generation.
constexpr const char* kProductId = "/sys/firmware/devicetree/base/hat/product_id";
// Second generation: the sysfs PWM chip, and the rcio driver's channel folders (ch0, ch1 ...).
constexpr const char* kPwmChipFolder = "/sys/class/pwm/pwmchip0";
constexpr const char* kPwmChipExport = "/sys/class/pwm/pwmchip0/export";
constexpr const char* kRcioRcInputFolder = "/sys/kernel/rcio/rcin";
constexpr const char* kRcioAdcFolder = "/sys/kernel/rcio/adc";
// The kernel's table of file locks, where the instance lock finds who holds it; the virtual
// board leaves it to the real kernel.
constexpr const char* kLockTable = "/proc/locks";

}  // namespace BoardMap
