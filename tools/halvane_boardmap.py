"""Where the Raspberry Pi and the Orvik boards put each device, for the Python tools and scripts.

The twin of drivers/common/BoardMap.h: every name here stands there as well, and a test
(tools/tests/test_shared_facts.py) holds the two to each other. The virtual board names an I2C
chip as a fault site "i2c-1@0x77": i2c_site() makes that name."""

import os

# SPI: one chip a chip select.
RECEIVER_SPI = "/dev/spidev0.0"
MPU9250_SPI = "/dev/spidev0.1"
LSM9DS1_MAGNETOMETER_SPI = "/dev/spidev0.2"
LSM9DS1_ACCEL_GYRO_SPI = "/dev/spidev0.3"

# I2C bus 1 and its chips' 7-bit addresses; the last three on the first generation only.
I2C_BUS = "/dev/i2c-1"
BAROMETER_ADDRESS = 0x77
PWM_CHIP_ADDRESS = 0x40
CONVERTER_ADDRESS = 0x48
FRAM_ADDRESS = 0x50

# GPIO: the register block in physical memory, the Pi's generation from the processor's
# information; the first generation's PPM line and PWM output enable; the second's RGB LED.
PHYSICAL_MEMORY = "/dev/mem"
CPU_INFO = "/proc/cpuinfo"
PPM_GPIO = 4
PWM_OUTPUT_ENABLE_GPIO = 27
LED_RED_GPIO = 4
LED_GREEN_GPIO = 27
LED_BLUE_GPIO = 6

# Kernel files: the board's identification; the second generation's PWM chip and rcio folders.
PRODUCT_ID = "/sys/firmware/devicetree/base/hat/product_id"
PWM_CHIP_FOLDER = "/sys/class/pwm/pwmchip0"
PWM_CHIP_EXPORT = "/sys/class/pwm/pwmchip0/export"
RCIO_RC_INPUT_FOLDER = "/sys/kernel/rcio/rcin"
RCIO_ADC_FOLDER = "/sys/kernel/rcio/adc"
# The kernel's table of file locks, where the instance lock finds who holds it.
LOCK_TABLE = "/proc/locks"


def i2c_site(address):
    """The virtual board's name of the chip at an address on I2C_BUS, as faults name it."""
    return f"{os.path.basename(I2C_BUS)}@0x{address:02x}"
