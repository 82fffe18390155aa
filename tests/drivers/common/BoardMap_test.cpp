// The board map against the paths, addresses and lines written out once more by hand: a typo
// in the map would be shared by every driver and its emulator, and no other test would see it.
#include "drivers/common/BoardMap.h"

#include <gtest/gtest.h>

#include <string>

TEST(BoardMap, PathsAreTheKernelsNames) {
    const struct {
        const char* in_map;
        const char* literal;
    } cases[] = {
        {BoardMap::kReceiverSpi, "/dev/spidev0.0"},
        {BoardMap::kMpu9250Spi, "/dev/spidev0.1"},
        {BoardMap::kLsm9ds1MagnetometerSpi, "/dev/spidev0.2"},
        {BoardMap::kLsm9ds1AccelGyroSpi, "/dev/spidev0.3"},
        {BoardMap::kI2cBus, "/dev/i2c-1"},
        {BoardMap::kPhysicalMemory, "/dev/mem"},
        {BoardMap::kCpuInfo, "/proc/cpuinfo"},
        {BoardMap::kProductId, "/sys/firmware/devicetree/base/hat/product_id"},
        {BoardMap::kPwmChipFolder, "/sys/class/pwm/pwmchip0"},
        {BoardMap::kPwmChipExport, "/sys/class/pwm/pwmchip0/export"},
        {BoardMap::kRcioRcInputFolder, "/sys/kernel/rcio/rcin"},
        {BoardMap::kRcioAdcFolder, "/sys/kernel/rcio/adc"},
        {BoardMap::kLockTable, "/proc/locks"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.in_map), c.literal);
    }
}

TEST(BoardMap, AddressesAndLinesAreTheBoardsWiring) {
    const struct {
        unsigned in_map;
        unsigned literal;
        const char* what;
    } cases[] = {
        {BoardMap::kBarometerAddress, 0x77, "MS5611"},
        {BoardMap::kPwmChipAddress, 0x40, "PCA9685"},
        {BoardMap::kConverterAddress, 0x48, "ADS1115"},
        {BoardMap::kFramAddress, 0x50, "ferroelectric RAM"},
        {BoardMap::kPpmGpio, 4, "PPM input"},
        {BoardMap::kPwmOutputEnableGpio, 27, "PWM output enable"},
        {BoardMap::kLedRedGpio, 4, "LED red"},
        {BoardMap::kLedGreenGpio, 27, "LED green"},
        {BoardMap::kLedBlueGpio, 6, "LED blue"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.in_map, c.literal) << c.what;
    }
}
