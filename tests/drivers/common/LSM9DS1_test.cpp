/*
 * Tests the LSM9DS1 driver, which talks to two SPI devices, one for acceleration, rotation rate
 * and temperature and one for the magnetic field. Plain register files supply exact raw bytes for
 * the conversion and framing tests, while the emulated chips turn a simulated world into readings
 * and collect protocol violations. In both setups a range must be selected before update(),
 * because update() scales raw counts by the stored factors and then applies rotate(). The axis
 * mapping differs between the inertial vectors and the field, so expected values are in rotated
 * axes unless mapped back to the body.
 */
#include "drivers/common/LSM9DS1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "sim/board/VirtualBoard.h"
#include "sim/world/SensorAxes.h"
#include "tests/drivers/common/PlainSpiChip.h"
#include "tests/drivers/common/SensorTestBoard.h"

namespace {

constexpr const char* kAccelGyro = "/dev/spidev0.3";
constexpr const char* kMagnetometer = "/dev/spidev0.2";

// Exposes protected state of the driver. setReadings fills the vectors without any SPI traffic, so
// rotate() can be tested apart from update().
class OpenedLsm9ds1 : public LSM9DS1 {
  public:
    float temp() const { return temperature; }
    float gyroScale() const { return gyro_dps_per_lsb; }
    float accScale() const { return acc_g_per_lsb; }
    float magScale() const { return mag_gauss_per_lsb; }
    void setReadings(float a[3], float g[3], float m[3]) {
        ax = a[0], ay = a[1], az = a[2];
        gx = g[0], gy = g[1], gz = g[2];
        mx = m[0], my = m[1], mz = m[2];
    }
};

class Lsm9ds1OnBoard : public InertialChipsOnBoard {
  protected:
    OpenedLsm9ds1 lsm;
};

// The constructor arguments match the address bits left in the first byte of a transfer: the
// accelerometer/gyroscope uses 0x80 as its read flag, leaving 0x7F, while the magnetometer also
// uses 0x40 for increment, leaving 0x3F.
class Lsm9ds1OnRegisters : public VirtualClockBoard {
  protected:
    void SetUp() override {
        VirtualClockBoard::SetUp();
        board.attachSpi(kAccelGyro, accelGyro);
        board.attachSpi(kMagnetometer, magnetometer);
    }
    std::shared_ptr<PlainSpiChip> accelGyro = std::make_shared<PlainSpiChip>(0x7F);
    std::shared_ptr<PlainSpiChip> magnetometer = std::make_shared<PlainSpiChip>(0x3F);
    OpenedLsm9ds1 lsm;
};

TEST_F(Lsm9ds1OnRegisters, FirstByteCarriesReadAndIncrementFlagsByDevice) {
    unsigned char buf[6];
    lsm.ReadRegs(kMagnetometer, 0x28, buf, 6);
    lsm.ReadRegs(kAccelGyro, 0x28, buf, 6);
    lsm.ReadReg(kMagnetometer, 0x21);
    // A burst from 0x28 sends 0x28 | 0x80 | 0x40 = 0xE8 to the magnetometer but 0x28 | 0x80 = 0xA8
    // to the other part. The single read of 0x21 leaves out the increment flag, giving 0xA1.
    EXPECT_EQ(sentFrames(board, kMagnetometer)[0][0], 0xE8);
    EXPECT_EQ(sentFrames(board, kAccelGyro)[0][0], 0xA8);
    EXPECT_EQ(sentFrames(board, kMagnetometer)[1], (std::vector<uint8_t>{0xA1, 0x00}));
    EXPECT_EQ(sentFrames(board, kMagnetometer)[0].size(), 7u);
}

TEST_F(Lsm9ds1OnRegisters, BurstReadRefusesCountsBeyondItsFrame) {
    unsigned char buf[300];
    std::fill(std::begin(buf), std::end(buf), 0x5A);
    // A frame holds 255 bytes, one for the address and up to 254 for data. Larger counts are
    // refused before any transfer and leave the buffer untouched.
    lsm.ReadRegs(kAccelGyro, 0x00, buf, 255);
    lsm.ReadRegs(kMagnetometer, 0x00, buf, 1000);
    EXPECT_TRUE(board.record().of(sim::Access::Kind::SpiTransfer).empty());
    EXPECT_TRUE(
        std::all_of(std::begin(buf), std::end(buf), [](unsigned char b) { return b == 0x5A; }));
    lsm.ReadRegs(kAccelGyro, 0x00, buf, 254);
    EXPECT_EQ(board.record().spiTransfers(kAccelGyro).at(0).tx.size(), 255u);
}

// Each setter reads the register, masks it and merges in the code. The masks can drop bits outside
// the range too: the gyroscope's 0xDF with code 0x10 becomes 0xD3, losing bit 2 as well. The
// magnetometer keeps just bits 2 and 3, so 0x6C with 0x20 gives 0x2C, but 0xF3 with 0x40 gives
// plain 0x40. The accelerometer keeps everything outside bits 3 and 4: 0xDF with 0x08 gives 0xCF.
TEST_F(Lsm9ds1OnRegisters, RangeSelectionReplacesOnlyTheRangeField) {
    struct Case {
        const char* name;
        void (LSM9DS1::*select)(int);
        std::shared_ptr<PlainSpiChip> chip;
        uint8_t reg;
        uint8_t before;
        int code;
        uint8_t written;
        float (OpenedLsm9ds1::*scale)() const;
        float expected;  // 0: the previous scale stays
    };
    const Case cases[] = {
        {"gyro 2000", &LSM9DS1::set_gyro_scale, accelGyro, 0x10, 0xC0, 0x18, 0xD8,
         &OpenedLsm9ds1::gyroScale, 0.07f},
        {"gyro unlisted 0x10", &LSM9DS1::set_gyro_scale, accelGyro, 0x10, 0xDF, 0x10, 0xD3,
         &OpenedLsm9ds1::gyroScale, 0.0f},
        {"acc 16 g", &LSM9DS1::set_acc_scale, accelGyro, 0x20, 0xDF, 0x08, 0xCF,
         &OpenedLsm9ds1::accScale, 0.000732f},
        {"acc 8 g", &LSM9DS1::set_acc_scale, accelGyro, 0x20, 0x00, 0x18, 0x18,
         &OpenedLsm9ds1::accScale, 0.000244f},
        {"mag 8 gauss", &LSM9DS1::set_mag_scale, magnetometer, 0x21, 0x6C, 0x20, 0x2C,
         &OpenedLsm9ds1::magScale, 0.00029f},
        {"mag 12 gauss", &LSM9DS1::set_mag_scale, magnetometer, 0x21, 0xF3, 0x40, 0x40,
         &OpenedLsm9ds1::magScale, 0.00043f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.chip->set(c.reg, {c.before});
        // Must be read before the setter runs, since rows with an expected value of 0 compare
        // against it.
        float previous = (lsm.*c.scale)();
        (lsm.*c.select)(c.code);
        EXPECT_EQ(c.chip->reg(c.reg), c.written);
        EXPECT_EQ((lsm.*c.scale)(), c.expected == 0.0f ? previous : c.expected);
    }
}

// Words arrive low byte first. Acceleration: 1366 * 0.000732 * 9.80665 = 9.805787 m/s². Rate: 1000
// * 0.07 = 70 °/s = 1.2217 rad/s. Field: 1000 * 0.00058 gauss = 58 microtesla. Temperature: 256
// counts per degree around 25, so 0x0100 gives 26 and 0xFF00, which is -256, gives 24.
TEST_F(Lsm9ds1OnRegisters, UpdateConvertsAndRotates) {
    lsm.set_gyro_scale(0x18);
    lsm.set_acc_scale(0x08);
    lsm.set_mag_scale(0x60);
    accelGyro->set(0x15, {0x00, 0x01});                             // temperature word 0x0100
    accelGyro->set(0x28, {0x56, 0x05, 0, 0, 0x34, 0x12});           // acc x 1366, z 0x1234
    accelGyro->set(0x18, {0xE8, 0x03, 0, 0, 0, 0});                 // gyro x 1000
    magnetometer->set(0x28, {0xE8, 0x03, 0xE8, 0x03, 0x18, 0xFC});  // 1000, 1000, -1000
    lsm.update();

    float x, y, z;
    lsm.read_accelerometer(&x, &y, &z);
    EXPECT_FLOAT_EQ(y, -9.805787f);  // x before rotate
    EXPECT_EQ(x, 0.0f);
    // The new x is the negated old y, so a raw zero comes out as -0.0, which the equality check
    // above cannot tell from 0.0.
    EXPECT_TRUE(std::signbit(x));
    EXPECT_FLOAT_EQ(z, static_cast<float>(0x1234 * 0.000732f * 9.80665));
    lsm.read_gyroscope(&x, &y, &z);
    EXPECT_FLOAT_EQ(y, -1.2217294f);
    lsm.read_magnetometer(&x, &y, &z);
    EXPECT_FLOAT_EQ(x, 58.0f);
    EXPECT_FLOAT_EQ(y, -58.0f);
    EXPECT_FLOAT_EQ(z, 58.0f);
    EXPECT_FLOAT_EQ(lsm.temp(), 26.0f);

    accelGyro->set(0x15, {0x00, 0xFF});
    lsm.update();
    EXPECT_FLOAT_EQ(lsm.temp(), 24.0f);
}

// Acceleration and rate map (x, y, z) to (-y, -x, z), whereas the field maps to (x, -y, -z). Both
// old x and old y must be used for the swap, so the distinct inputs reveal a value overwritten too
// early.
TEST(Lsm9ds1Rotate, RemapsEachVectorAndLeavesTheTemperature) {
    OpenedLsm9ds1 lsm;
    float a[3] = {1, 2, 3}, g[3] = {4, 5, 6}, m[3] = {1, 2, 3};
    lsm.setReadings(a, g, m);
    lsm.rotate();
    float x, y, z;
    lsm.read_accelerometer(&x, &y, &z);
    EXPECT_EQ(std::vector<float>({x, y, z}), std::vector<float>({-2, -1, 3}));
    lsm.read_gyroscope(&x, &y, &z);
    EXPECT_EQ(std::vector<float>({x, y, z}), std::vector<float>({-5, -4, 6}));
    lsm.read_magnetometer(&x, &y, &z);
    EXPECT_EQ(std::vector<float>({x, y, z}), std::vector<float>({1, -2, -3}));
}

TEST_F(Lsm9ds1OnBoard, ProbeReadsBothIdentitiesWhateverTheFirstSays) {
    struct Case {
        const char* name;
        uint8_t accelGyro;
        uint8_t magnetometer;
        bool expected;
    };
    const Case cases[] = {{"both right", 0x68, 0x3D, true},
                          {"accelerometer/gyroscope wrong", 0x69, 0x3D, false},
                          {"magnetometer wrong", 0x68, 0x3C, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the frames of earlier rows would pile up and the comparison with a single
        // identity read, 0x0F | 0x80 = 0x8F, would fail.
        board.record().clear();
        chips.lsm9ds1AccelGyro->setIdentity(c.accelGyro);
        chips.lsm9ds1Magnetometer->setIdentity(c.magnetometer);
        EXPECT_EQ(lsm.probe(), c.expected);
        EXPECT_EQ(sentFrames(board, kAccelGyro), (std::vector<std::vector<uint8_t>>{{0x8F, 0x00}}));
        EXPECT_EQ(sentFrames(board, kMagnetometer),
                  (std::vector<std::vector<uint8_t>>{{0x8F, 0x00}}));
    }
}

TEST_F(Lsm9ds1OnBoard, ProbeFailsOnAnAbsentOrSilentPart) {
    for (const char* device : {kAccelGyro, kMagnetometer}) {
        for (sim::Fault fault : {sim::Fault::Absent, sim::Fault::Silent}) {
            SCOPED_TRACE(device);
            board.setFault(device, fault);
            testing::internal::CaptureStdout();
            EXPECT_FALSE(lsm.probe());
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out, fault == sim::Fault::Absent ? "Error: Can not open SPI device\n" : "");
            // Clears the fault so that the next round has one faulty part at most; with both
            // absent, the single expected message might no longer fit.
            board.setFault(device, sim::Fault::None);
        }
    }
}

// The fixed configuration goes out first, then the three range setters add a read and a write
// each: 0x90 reads register 0x10 and 0xD8 goes back, since the range was already in place. The
// setters are still needed, because they store the scale factors checked below.
TEST_F(Lsm9ds1OnBoard, InitializeWritesBothPartsThenSelectsTheRanges) {
    EXPECT_TRUE(lsm.initialize());
    EXPECT_EQ(sentFrames(board, kAccelGyro), (std::vector<std::vector<uint8_t>>{{0x1E, 0x38},
                                                                                {0x10, 0xD8},
                                                                                {0x1F, 0x38},
                                                                                {0x20, 0xC8},
                                                                                {0x90, 0x00},
                                                                                {0x10, 0xD8},
                                                                                {0xA0, 0x00},
                                                                                {0x20, 0xC8}}));
    EXPECT_EQ(sentFrames(board, kMagnetometer), (std::vector<std::vector<uint8_t>>{{0x20, 0xDC},
                                                                                   {0x21, 0x60},
                                                                                   {0x22, 0x00},
                                                                                   {0x23, 0x08},
                                                                                   {0x24, 0x00},
                                                                                   {0xA1, 0x00},
                                                                                   {0x21, 0x60}}));
    EXPECT_EQ(board.record().sleeps(), (std::vector<uint64_t>{200, 200, 200}));
    EXPECT_EQ(lsm.gyroScale(), 0.07f);
    EXPECT_EQ(lsm.accScale(), 0.000732f);
    EXPECT_EQ(lsm.magScale(), 0.00058f);
    EXPECT_TRUE(chips.lsm9ds1AccelGyro->violations().empty());
    EXPECT_TRUE(chips.lsm9ds1Magnetometer->violations().empty());
}

TEST_F(Lsm9ds1OnBoard, UpdateIsFourBursts) {
    lsm.initialize();
    board.record().clear();
    lsm.update();
    auto transfers = board.record().of(sim::Access::Kind::SpiTransfer);
    ASSERT_EQ(transfers.size(), 4u);
    // The order is temperature, acceleration, rate, field. Lengths include the address byte: two
    // temperature bytes make 3, and three 16-bit axes make 7.
    const struct {
        const char* device;
        uint8_t first;
        size_t length;
    } expected[] = {{kAccelGyro, 0x95, 3},
                    {kAccelGyro, 0xA8, 7},
                    {kAccelGyro, 0x98, 7},
                    {kMagnetometer, 0xE8, 7}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(transfers[i].device, expected[i].device);
        EXPECT_EQ(transfers[i].tx[0], expected[i].first);
        EXPECT_EQ(transfers[i].tx.size(), expected[i].length);
    }
    EXPECT_EQ(board.record().sleeps(), (std::vector<uint64_t>{50, 50, 50, 50}));
}

TEST_F(Lsm9ds1OnBoard, SilentChipReadsZerosWithTheSignsOfRotate) {
    lsm.initialize();
    board.setFault(kAccelGyro, sim::Fault::Silent);
    board.setFault(kMagnetometer, sim::Fault::Silent);
    lsm.update();
    float v[9];
    lsm.read_accelerometer(&v[0], &v[1], &v[2]);
    lsm.read_gyroscope(&v[3], &v[4], &v[5]);
    lsm.read_magnetometer(&v[6], &v[7], &v[8]);
    // Follows from rotate(): negated axes yield -0.0, so inertial x and y and magnetic y and z
    // carry a sign.
    const bool negative[9] = {true, true, false, true, true, false, false, true, true};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(v[i], 0.0f) << i;
        EXPECT_EQ(std::signbit(v[i]), negative[i]) << i;
    }
    EXPECT_EQ(lsm.temp(), 25.0f);
}

TEST_F(Lsm9ds1OnBoard, ReadingsMatchTheWorldAtEveryRange) {
    lsm.initialize();
    struct Ranges {
        int gyro, acc, mag;
    };
    // The gyroscope has three listed codes, so 0x18 appears twice; 0x10 would leave its scale
    // unchanged. Accelerometer codes do not rise with the range: 0x08 is 16 g and 0x18 is 8 g.
    const Ranges ranges[] = {
        {0x00, 0x00, 0x00}, {0x08, 0x10, 0x20}, {0x18, 0x18, 0x40}, {0x18, 0x08, 0x60}};
    const double g = 9.80665;
    const struct {
        sim::Vec3 force, rate, field;
    } samples[] = {
        {{0.0, 0.0, g}, {0.0, 0.0, 0.0}, {20.0, 0.0, -40.0}},
        {{0.0, 0.0, -g}, {0.3, -0.2, 0.1}, {-20.0, 5.0, 40.0}},
        {{g * 0.5, -g * 0.5, g * 0.7071}, {1.2, -2.5, 3.0}, {15.0, -25.0, -30.0}},
        {{-g, 0.0, 0.0}, {-0.05, 0.0, 4.0}, {0.0, 48.0, 0.0}},
        {{1.5, g * 1.2, -3.0}, {0.0, 0.9, -0.9}, {-33.0, -12.0, 22.0}},
    };
    for (const Ranges& r : ranges) {
        lsm.set_gyro_scale(r.gyro);
        lsm.set_acc_scale(r.acc);
        lsm.set_mag_scale(r.mag);
        // Asked for after the setters because the size of one count depends on the selected range,
        // and it serves as the tolerance below.
        const double accCount = chips.lsm9ds1AccelGyro->accelCount();
        const double gyroCount = chips.lsm9ds1AccelGyro->gyroCount();
        const double fieldCount = chips.lsm9ds1Magnetometer->fieldCount();
        for (const auto& s : samples) {
            SCOPED_TRACE(testing::Message() << "ranges " << r.gyro << "/" << r.acc << "/" << r.mag
                                            << ", force z " << s.force.z);
            board.world().update([&](sim::WorldState& w) {
                w.specificForce = s.force;
                w.angularRate = s.rate;
                w.magneticField = s.field;
            });
            lsm.update();
            float x, y, z;
            lsm.read_accelerometer(&x, &y, &z);
            sim::Vec3 seen = sim::SensorAxes::bodyFromSecondInertial({x, y, z});
            // At ±2 g the largest sample saturates; skip what the range cannot hold.
            if (std::fabs(s.force.x) < 32767 * accCount) {
                EXPECT_NEAR(seen.x, s.force.x, accCount);
            }
            if (std::fabs(s.force.y) < 32767 * accCount) {
                EXPECT_NEAR(seen.y, s.force.y, accCount);
            }
            EXPECT_NEAR(seen.z, s.force.z, accCount);
            lsm.read_gyroscope(&x, &y, &z);
            seen = sim::SensorAxes::bodyFromSecondInertial({x, y, z});
            EXPECT_NEAR(seen.x, s.rate.x, gyroCount);
            EXPECT_NEAR(seen.y, s.rate.y, gyroCount);
            EXPECT_NEAR(seen.z, s.rate.z, gyroCount);
            lsm.read_magnetometer(&x, &y, &z);
            // The field needs its own mapping back to body axes, since rotate() treats it
            // differently from the inertial vectors.
            seen = sim::SensorAxes::bodyFromSecondField({x, y, z});
            EXPECT_NEAR(seen.x, s.field.x, fieldCount);
            EXPECT_NEAR(seen.y, s.field.y, fieldCount);
            EXPECT_NEAR(seen.z, s.field.z, fieldCount);
        }
    }
    EXPECT_TRUE(chips.lsm9ds1AccelGyro->violations().empty());
    EXPECT_TRUE(chips.lsm9ds1Magnetometer->violations().empty());
}

}  // namespace
