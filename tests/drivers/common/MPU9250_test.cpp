/*
 * Tests the MPU9250 driver together with the AK8963 magnetometer, which it reaches through the
 * main chip's I2C master rather than over SPI directly. Plain registers feed known bytes to the
 * conversion code; the emulated pair checks transfer order, identities, ranges and full round
 * trips from a simulated world. Range and sensitivity factors live in the driver, so they must be
 * set by the range setters and by calib_mag() or initialize() before update() gives meaningful
 * values. Sensitivity bytes and field samples share the same chip registers, so the order of
 * fetching them matters.
 */
#include "drivers/common/MPU9250.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/common/AK8963Registers.h"
#include "drivers/common/MPU9250Registers.h"
#include "sim/board/VirtualBoard.h"
#include "sim/world/SensorAxes.h"
#include "tests/drivers/common/PlainSpiChip.h"
#include "tests/drivers/common/SensorTestBoard.h"

namespace {

constexpr const char* kDevice = "/dev/spidev0.1";

// Opens the driver's protected state to the tests.
class OpenedMpu9250 : public MPU9250 {
  public:
    float temp() const { return temperature; }
    float accLsb() const { return acc_lsb_per_g; }
    float gyroLsb() const { return gyro_lsb_per_dps; }
    const int32_t* selfTest() const { return acc_self_test; }
    const float* sensitivity() const { return mag_sensitivity; }
};

// The driver on the full emulated chip.
class Mpu9250OnBoard : public InertialChipsOnBoard {
  protected:
    OpenedMpu9250 mpu;
};

// The driver on a plain register file, to feed it exact raw bytes.
class Mpu9250OnRegisters : public VirtualClockBoard {
  protected:
    void SetUp() override {
        VirtualClockBoard::SetUp();
        board.attachSpi(kDevice, chip);
    }
    std::shared_ptr<PlainSpiChip> chip = std::make_shared<PlainSpiChip>();
    OpenedMpu9250 mpu;
};

// The setter returns the range decoded from the register it reads back, while the scale follows
// from the code passed in. Accelerometer scales are 32768 / range: 32768 / 4 g = 8192 counts per
// g.
TEST_F(Mpu9250OnBoard, RangeSelectionSetsScaleAndReportsTheRangeReadBack) {
    struct Case {
        int code;
        float accLsb;
        int accRange;
        float gyroLsb;
        int gyroRange;
    };
    const Case cases[] = {{0x00, 16384.0f, 2, 131.0f, 250},
                          {0x08, 8192.0f, 4, 65.5f, 500},
                          {0x10, 4096.0f, 8, 32.8f, 1000},
                          {0x18, 2048.0f, 16, 16.4f, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(mpu.set_acc_scale(c.code), c.accRange);
        EXPECT_EQ(mpu.accLsb(), c.accLsb);
        EXPECT_EQ(
            chips.mpu9250->reg(MPU9250Registers::reg(MPU9250Registers::Register::ACCEL_CONFIG)),
            c.code);
        EXPECT_EQ(mpu.set_gyro_scale(c.code), c.gyroRange);
        EXPECT_EQ(mpu.gyroLsb(), c.gyroLsb);
        EXPECT_EQ(
            chips.mpu9250->reg(MPU9250Registers::reg(MPU9250Registers::Register::GYRO_CONFIG)),
            c.code);
    }
}

TEST_F(Mpu9250OnBoard, CodeOutsideTheTableIsWrittenAndReturnedButKeepsTheScale) {
    mpu.set_gyro_scale(0x08);
    // With no matching range, the raw register value is returned, so 4 here is the code itself and
    // not 4 g. The scale stays at the 65.5 chosen by 0x08.
    EXPECT_EQ(mpu.set_gyro_scale(0x04), 4);
    EXPECT_EQ(chips.mpu9250->reg(MPU9250Registers::reg(MPU9250Registers::Register::GYRO_CONFIG)),
              0x04);
    EXPECT_EQ(mpu.gyroLsb(), 65.5f);
}

TEST_F(Mpu9250OnBoard, AbsentChipStillSetsTheScaleButReadsBackZero) {
    board.setFault(kDevice, sim::Fault::Absent);
    testing::internal::CaptureStdout();
    // The failed read-back yields 0, which decodes as 2 g although 8 g was requested. The stored
    // scale still becomes 4096, so the returned range is what shows the caller that the write did
    // not arrive.
    EXPECT_EQ(mpu.set_acc_scale(0x10), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: Can not open SPI device\nError: Can not open SPI device\n");
    EXPECT_EQ(mpu.accLsb(), 4096.0f);
}

// The magnetometer's identity takes several steps: enable the I2C master, point slave 0 at address
// 0x0C with the read flag (0x8C), select register 0x00, and request one byte (0x81). The pause
// gives the master time to fetch it into 0x49, which is then read as 0x49 | 0x80 = 0xC9.
TEST_F(Mpu9250OnBoard, ProbeReadsIdentityThenAsksTheMagnetometerForItsOwn) {
    EXPECT_TRUE(mpu.probe());
    const std::vector<std::vector<uint8_t>> expected = {{0xF5, 0x00}, {0x6A, 0x20}, {0x24, 0x0D},
                                                        {0x25, 0x8C}, {0x26, 0x00}, {0x27, 0x81},
                                                        {0xC9, 0x00}};
    EXPECT_EQ(sentFrames(board, kDevice), expected);
    EXPECT_EQ(board.record().sleeps(), std::vector<uint64_t>{10000});
}

TEST_F(Mpu9250OnBoard, ProbeFailsUnlessBothIdentitiesMatch) {
    struct Case {
        const char* name;
        uint8_t whoAmI;
        uint8_t wia;
        sim::Fault fault;
    };
    const Case cases[] = {{"MPU-9255 identity", 0x73, 0x48, sim::Fault::None},
                          {"wrong magnetometer", 0x71, 0x47, sim::Fault::None},
                          {"silent chip", 0x71, 0x48, sim::Fault::Silent},
                          {"absent chip", 0x71, 0x48, sim::Fault::Absent}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chips.mpu9250->setIdentity(c.whoAmI);
        chips.ak8963->setIdentity(c.wia);
        board.setFault(kDevice, c.fault);
        // Keeps the absent chip's error message out of the test output; the text itself is not
        // compared.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(mpu.probe());
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(Mpu9250OnBoard, InitializeWritesTheConfigurationInOrderAndReportsSuccess) {
    chips.ak8963->setSensitivityAdjustment(0, 128, 255);
    EXPECT_TRUE(mpu.initialize());

    // Slave 0 first writes to the magnetometer (0x0C without the read flag): 0x63 holds the data
    // byte and 0x27 starts the transfer. Thus register 0x0B gets 0x01 for the reset before 0x0A
    // gets 0x12 for the mode. Swapped, the reset would undo the mode.
    const std::vector<std::vector<uint8_t>> expected = {{0x1C, 0x18},
                                                        {0x9C, 0x00},
                                                        {0x1B, 0x18},
                                                        {0x9B, 0x00},  // ranges, read back
                                                        {0x6B, 0x01},
                                                        {0x6C, 0x00},
                                                        {0x1A, 0x00},
                                                        {0x1B, 0x18},
                                                        {0x1C, 0x18},
                                                        {0x1D, 0x08},
                                                        {0x37, 0x30},
                                                        {0x6A, 0x20},
                                                        {0x24, 0x0D},
                                                        {0x25, 0x0C},
                                                        {0x26, 0x0B},
                                                        {0x63, 0x01},
                                                        {0x27, 0x81},
                                                        {0x26, 0x0A},
                                                        {0x63, 0x12},
                                                        {0x27, 0x81},  // the sixteen entries
                                                        {0x25, 0x8C},
                                                        {0x26, 0x10},
                                                        {0x27, 0x83},  // sensitivity fetch
                                                        {0xC9, 0x00, 0x00, 0x00}};
    std::vector<std::vector<uint8_t>> frames = sentFrames(board, kDevice);
    ASSERT_EQ(frames.size(), expected.size());
    // Compares leading bytes alone, so a frame may be longer than its entry but must not be
    // shorter.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::vector<uint8_t>(frames[i].begin(), frames[i].begin() + expected[i].size()),
                  expected[i])
            << "transfer " << i;
    }
    std::vector<uint64_t> sleeps = board.record().sleeps();
    uint64_t total = 0;
    for (uint64_t s : sleeps) {
        total += s;
    }
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 100000u), 16);
    // Sixteen pauses of 100000 make 1600000; the remaining 10000 allows for the wait before the
    // sensitivity bytes are read.
    EXPECT_GE(total, 1610000u);

    // The magnetometer went through soft reset into 16-bit continuous mode 1.
    EXPECT_EQ(chips.ak8963->reg(AK8963Registers::reg(AK8963Registers::Register::CNTL1)), 0x12);
    // The factor is 0.15 * ((adjustment - 128) / 256 + 1) microtesla per count: 0 gives 0.075, 128
    // gives 0.15, and 255 gives 0.15 * 1.49609 = 0.22441.
    EXPECT_FLOAT_EQ(mpu.sensitivity()[0], 0.075f);
    EXPECT_FLOAT_EQ(mpu.sensitivity()[1], 0.15f);
    EXPECT_FLOAT_EQ(mpu.sensitivity()[2], 0.22441406f);
    EXPECT_TRUE(chips.mpu9250->violations().empty());
    EXPECT_TRUE(chips.ak8963->violations().empty());
}

// The three writes ask slave 0 for seven bytes from magnetometer register 0x03. The burst from
// 0x3B then brings 6 acceleration, 2 temperature, 6 rate and 7 magnetometer bytes, 21 in all, plus
// the address byte.
TEST_F(Mpu9250OnBoard, UpdateIsThreeSlaveWritesAndOneBurst) {
    mpu.initialize();
    board.record().clear();
    mpu.update();
    const std::vector<std::vector<uint8_t>> expectedStart = {
        {0x25, 0x8C}, {0x26, 0x03}, {0x27, 0x87}, {0xBB}};
    std::vector<std::vector<uint8_t>> frames = sentFrames(board, kDevice);
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i], expectedStart[i]);
    }
    EXPECT_EQ(frames[3].size(), 22u);
    EXPECT_EQ(frames[3][0], 0xBB);
    EXPECT_EQ(board.record().sleeps(), std::vector<uint64_t>{50});
}

TEST_F(Mpu9250OnBoard, SilentChipReadsZerosAndTheTemperatureOfARawZero) {
    mpu.initialize();
    board.setFault(kDevice, sim::Fault::Silent);
    mpu.update();
    float x, y, z;
    mpu.read_accelerometer(&x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
    mpu.read_gyroscope(&x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
    mpu.read_magnetometer(&x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
    // Temperature is (raw - 21) / 333.87 + 21, so a raw zero gives 20.9371 and a silent chip still
    // reports a plausible value.
    EXPECT_FLOAT_EQ(mpu.temp(), 20.937101f);
}

TEST_F(Mpu9250OnRegisters, BurstReadRefusesCountsBeyondItsFrame) {
    chip->set(0x00, {0x11, 0x22});
    unsigned char buf[300];
    std::fill(std::begin(buf), std::end(buf), 0xAA);
    mpu.ReadRegs(0x00, buf, 255);
    EXPECT_TRUE(board.record().spiTransfers(kDevice).empty());
    EXPECT_TRUE(
        std::all_of(std::begin(buf), std::end(buf), [](unsigned char b) { return b == 0xAA; }));

    mpu.ReadRegs(0x00, buf, 254);
    auto transfers = board.record().spiTransfers(kDevice);
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].tx.size(), 255u);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[1], 0x22);
    // 254 data bytes fill indexes 0 to 253, so this one must keep its fill value.
    EXPECT_EQ(buf[254], 0xAA);
}

TEST_F(Mpu9250OnRegisters, UpdateConvertsEachFieldOfTheBurst) {
    mpu.set_acc_scale(0x18);
    mpu.set_gyro_scale(0x18);
    chip->set(0x49, {0, 128, 255});  // ASAX, ASAY, ASAZ as the master fetched them
    mpu.calib_mag();
    // Must follow calib_mag(): the burst data starts at 0x3B and its magnetometer part begins 14
    // bytes later, at 0x49, overwriting the adjustment bytes.
    chip->set(0x3B, {0x08, 0x00, 0x80, 0x00, 0x12, 0x34,  // accelerometer, high byte first
                     0x03, 0xE8,                          // temperature 1000
                     0x00, 0xA4, 0xFF, 0x5C, 0x00, 0x00,  // gyroscope 164, -164, 0
                     0x64, 0x00, 0x64, 0x00, 0x34, 0x12,  // magnetometer, low byte first
                     0x10});
    mpu.update();

    float x, y, z;
    mpu.read_accelerometer(&x, &y, &z);
    EXPECT_FLOAT_EQ(x, 9.80665f);
    EXPECT_FLOAT_EQ(y, -156.9064f);
    EXPECT_FLOAT_EQ(z, static_cast<float>(0x1234 * 9.80665 / 2048.0));
    EXPECT_FLOAT_EQ(mpu.temp(), 23.93228f);
    mpu.read_gyroscope(&x, &y, &z);
    EXPECT_FLOAT_EQ(x, 0.1745328f);
    EXPECT_FLOAT_EQ(y, -0.1745328f);
    EXPECT_EQ(z, 0.0f);
    mpu.read_magnetometer(&x, &y, &z);
    EXPECT_FLOAT_EQ(x, 7.5f);
    EXPECT_FLOAT_EQ(y, 15.0f);
    EXPECT_FLOAT_EQ(z, 0x1234 * 0.22441406f);
}

// Each code joins the top three bits of its own byte with two bits of the shared fourth byte. For
// x, 0x20 >> 3 = 4 plus bits 5 and 4 of 0x1B, which are 1, gives 5; y is 8 + 2 and z is 12 + 3.
TEST_F(Mpu9250OnRegisters, SelfTestCodesAreReadAtEightGAndTheRangeRestored) {
    mpu.set_acc_scale(0x08);
    chip->set(0x0D, {0x20, 0x40, 0x60, 0x1B});
    board.record().clear();
    mpu.calib_acc();
    EXPECT_EQ(mpu.selfTest()[0], 5);
    EXPECT_EQ(mpu.selfTest()[1], 10);
    EXPECT_EQ(mpu.selfTest()[2], 15);
    EXPECT_EQ(chip->reg(0x1C), 0x08);
    EXPECT_EQ(mpu.accLsb(), 8192.0f);
    auto frames = sentFrames(board, kDevice);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[1], (std::vector<uint8_t>{0x1C, 0x10}));
    // A burst of four bytes from 0x0D, sent after the switch to 8 g; the restored range is checked
    // above through both the register and the scale.
    EXPECT_EQ(frames[3][0], 0x8D);
    EXPECT_EQ(frames[3].size(), 5u);
}

// A World sample through emulator and driver comes back within one count of the range, once
// mapped into body axes the way the estimator does it.
class Mpu9250RoundTrip : public Mpu9250OnBoard {
  protected:
    void SetUp() override {
        Mpu9250OnBoard::SetUp();
        // Three different adjustments, so a factor applied to the wrong axis would show in the
        // field readings.
        chips.ak8963->setSensitivityAdjustment(150, 100, 200);
        mpu.initialize();
        mpu.update();  // the first burst still holds the sensitivity bytes
    }

    void expectNear(const sim::Vec3& body, const sim::Vec3& reading, double count,
                    const char* what) {
        sim::Vec3 seen = sim::SensorAxes::bodyFromPrimary(reading);
        EXPECT_NEAR(seen.x, body.x, count) << what;
        EXPECT_NEAR(seen.y, body.y, count) << what;
        EXPECT_NEAR(seen.z, body.z, count) << what;
    }

    void measureAndCompare(const sim::WorldState& state) {
        // The world is set before the clock advances, so the new magnetometer sample is taken from
        // this state and not from the previous one.
        board.world().set(state);
        board.advanceClock(126000);  // a new magnetometer sample and a master cycle
        mpu.update();
        float x, y, z;
        mpu.read_accelerometer(&x, &y, &z);
        expectNear(state.specificForce, {x, y, z}, chips.mpu9250->accelCount(), "acceleration");
        mpu.read_gyroscope(&x, &y, &z);
        expectNear(state.angularRate, {x, y, z}, chips.mpu9250->gyroCount(), "rate");
        mpu.read_magnetometer(&x, &y, &z);
        // Each chip axis has its own count size, and the comparison happens after mapping to body
        // axes, so the largest of the three serves as the common tolerance.
        double fieldCount =
            std::max({chips.ak8963->countMicrotesla(0), chips.ak8963->countMicrotesla(1),
                      chips.ak8963->countMicrotesla(2)});
        expectNear(state.magneticField, {x, y, z}, fieldCount, "field");
        EXPECT_NEAR(mpu.temp(), state.imuTemperatureC, 1.0 / 333.87);
    }
};

TEST_F(Mpu9250RoundTrip, ReadingsMatchTheWorldAtEveryRange) {
    struct Attitude {
        sim::Vec3 force;
        sim::Vec3 rate;
        sim::Vec3 field;
        double temperature;
    };
    const double g = 9.80665;
    const Attitude attitudes[] = {
        {{0.0, 0.0, g}, {0.0, 0.0, 0.0}, {20.0, 0.0, -40.0}, 25.0},     // level, at rest
        {{0.0, 0.0, -g}, {0.3, -0.2, 0.1}, {-20.0, 5.0, 40.0}, -10.0},  // inverted
        {{g * 0.5, -g * 0.5, g * 0.7071}, {1.2, -2.5, 3.0}, {15.0, -25.0, -30.0}, 45.5},
        {{-g, 0.0, 0.0}, {-0.05, 0.0, 4.0}, {0.0, 48.0, 0.0}, 60.0},  // nose down
        {{1.5, g * 1.2, -3.0}, {0.0, 0.9, -0.9}, {-33.0, -12.0, 22.0}, 0.0},
    };
    // The samples fit even the smallest ranges: the largest rate, 4 rad/s, is about 229 °/s
    // against 250, so no reading saturates. Tolerances follow the range because measureAndCompare
    // asks the chip for its count each time.
    for (int code : {0x00, 0x08, 0x10, 0x18}) {
        mpu.set_acc_scale(code);
        mpu.set_gyro_scale(code);
        for (const Attitude& a : attitudes) {
            SCOPED_TRACE(testing::Message() << "range code " << code << ", force z " << a.force.z);
            sim::WorldState state;
            state.specificForce = a.force;
            state.angularRate = a.rate;
            state.magneticField = a.field;
            state.imuTemperatureC = a.temperature;
            measureAndCompare(state);
        }
    }
    EXPECT_TRUE(chips.mpu9250->violations().empty());
}

TEST_F(Mpu9250RoundTrip, CountsSaturateAtTheSixteenBitLimits) {
    mpu.set_acc_scale(0x00);
    mpu.set_gyro_scale(0x00);
    sim::WorldState state;
    state.specificForce = {100.0, 100.0, 0.0};  // beyond ±2 g: chip (+100, -100)
    state.angularRate = {0.0, 0.0, 10.0};       // beyond ±250 °/s
    board.world().set(state);
    mpu.update();
    float x, y, z;
    mpu.read_accelerometer(&x, &y, &z);
    // The limits are not symmetric: the positive side stops at 32767 and the negative at -32768.
    EXPECT_FLOAT_EQ(x, static_cast<float>(32767 * 9.80665 / 16384.0));
    EXPECT_FLOAT_EQ(y, static_cast<float>(-32768 * 9.80665 / 16384.0));
    mpu.read_gyroscope(&x, &y, &z);
    EXPECT_FLOAT_EQ(z, static_cast<float>(32767 * 0.017453277777777776 / 131.0));
}

TEST_F(Mpu9250RoundTrip, RecordedMotionPassesThroughWithinOneCount) {
    std::ifstream in(std::string(HALVANE_TESTDATA) + "/imu/fusion_sensor_data.input.tsv");
    if (!in) {
        GTEST_SKIP() << "recorded IMU data not available";
    }
    std::string line;
    std::getline(in, line);  // header: dt, acceleration in g, rate in rad/s
    // Recording is switched off because nothing here inspects the transfers, and they would
    // otherwise accumulate over the whole data set.
    board.record().setEnabled(false);
    const double accelCount = chips.mpu9250->accelCount();
    const double gyroCount = chips.mpu9250->gyroCount();
    int rows = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double dt;
        sim::WorldState state;
        fields >> dt >> state.specificForce.x >> state.specificForce.y >> state.specificForce.z >>
            state.angularRate.x >> state.angularRate.y >> state.angularRate.z;
        // Stops at the first row with a missing or malformed number, a blank line included, before
        // its values reach the world.
        ASSERT_TRUE(fields) << "row " << rows;
        state.specificForce.x *= 9.80665;
        state.specificForce.y *= 9.80665;
        state.specificForce.z *= 9.80665;
        board.world().set(state);
        // The recorded interval is in seconds and the clock counts microseconds; 0.01 becomes
        // 10000, with any fraction cut off.
        board.advanceClock(static_cast<uint64_t>(dt * 1e6));
        mpu.update();
        float x, y, z;
        mpu.read_accelerometer(&x, &y, &z);
        sim::Vec3 seen = sim::SensorAxes::bodyFromPrimary({x, y, z});
        ASSERT_NEAR(seen.x, state.specificForce.x, accelCount) << "row " << rows;
        ASSERT_NEAR(seen.y, state.specificForce.y, accelCount) << "row " << rows;
        ASSERT_NEAR(seen.z, state.specificForce.z, accelCount) << "row " << rows;
        mpu.read_gyroscope(&x, &y, &z);
        seen = sim::SensorAxes::bodyFromPrimary({x, y, z});
        ASSERT_NEAR(seen.x, state.angularRate.x, gyroCount) << "row " << rows;
        ASSERT_NEAR(seen.y, state.angularRate.y, gyroCount) << "row " << rows;
        ASSERT_NEAR(seen.z, state.angularRate.z, gyroCount) << "row " << rows;
        ++rows;
    }
    // Without this, a data set holding just the header would pass with nothing compared.
    EXPECT_GT(rows, 0);
}

}  // namespace
