/*
 * Pins down the PWM driver's register traffic against an emulated chip: channel frames, the
 * prescale and its restart sequence, and the conversion of pulse lengths to counts. The driver
 * holds a frequency that pulse lengths depend on, learned by setFrequency or read back by
 * initialize, so the order of calls matters in the later tests. Most tests clear the record before
 * a call and compare the frames that follow.
 */
#include "drivers/board1/PCA9685.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "sim/board/VirtualBoard.h"
#include "sim/wiring/BoardIoWiring.h"
#include "tests/drivers/board1/BusWrites.h"

namespace {

constexpr uint8_t kAddress = 0x40;
constexpr uint8_t MODE1 = 0x00;
constexpr uint8_t PRE_SCALE = 0xFE;

class PCA9685Test : public ::testing::Test {
  protected:
    void SetUp() override {
        board.install();
        board.useVirtualClock();
        chip = std::make_shared<sim::Pca9685Chip>();
        board.attachI2c(kAddress, chip);
    }

    // Register writes, register selections for a read left out.
    std::vector<std::vector<uint8_t>> writes() { return i2cWrites(board, kAddress, 2); }
    // The chip holds the prescale as though the driver had set it while the chip slept.
    void holdPrescale(uint8_t prescale) {
        // Handed straight to the chip, so the driver does not learn of the new prescale until it
        // reads it.
        uint8_t frame[] = {PRE_SCALE, prescale};
        chip->write(frame, sizeof frame);
    }

    sim::VirtualBoard board;
    std::shared_ptr<sim::Pca9685Chip> chip;
    // Built before SetUp attaches the chip; it knows no frequency until a test sets or reads one.
    PCA9685 pwm{kAddress};
};

TEST_F(PCA9685Test, ChannelWritesEncodeFullOnFullOffAndCounts) {
    struct Case {
        const char* what;
        bool all;
        uint8_t channel;
        uint16_t on;
        uint16_t off;
        std::vector<uint8_t> frame;  // empty: nothing may be sent
    };
    // A frame is the channel's first register, 0x06 + 4 * channel, then on and off, each low byte
    // first. Channel 3 starts at 0x12, and 300 = 0x012C goes out as 0x2C, 0x01. Bit 0x10 in a high
    // byte means fully on or fully off. The all-channel call does no translation: 4096 = 0x1000
    // sets the fully-off bit by itself.
    const std::vector<Case> cases = {
        {"off 0 is fully off", false, 3, 0, 0, {0x12, 0x00, 0x00, 0x00, 0x10}},
        {"off 4095 is a count", false, 3, 0, 4095, {0x12, 0x00, 0x00, 0xFF, 0x0F}},
        {"off beyond the period is fully on", false, 3, 0, 5000, {0x12, 0x00, 0x10, 0x00, 0x00}},
        {"on ignored when fully off", false, 7, 200, 0, {0x22, 0x00, 0x00, 0x00, 0x10}},
        {"on and off counts", false, 0, 100, 300, {0x06, 0x64, 0x00, 0x2C, 0x01}},
        {"last channel", false, 15, 0, 2048, {0x42, 0x00, 0x00, 0x00, 0x08}},
        {"channel 16 is refused", false, 16, 0, 100, {}},
        {"channel 250 is refused", false, 250, 0, 100, {}},
        {"all channels: values as given", true, 0, 0, 4096, {0xFA, 0x00, 0x00, 0x00, 0x10}},
        {"all channels: counts", true, 0, 1, 258, {0xFA, 0x01, 0x00, 0x02, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.record().clear();
        if (c.all) {
            pwm.setAllPWM(c.on, c.off);
        } else {
            pwm.setPWM(c.channel, c.on, c.off);
        }
        auto sent = writes();
        if (c.frame.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], c.frame);
        }
    }
    board.record().clear();
    // The form without an on count must give the same frame as on 0, off 0.
    pwm.setPWM(3, 0);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0], (std::vector<uint8_t>{0x12, 0x00, 0x00, 0x00, 0x10}));
}

TEST_F(PCA9685Test, FrequencyIsSixThousandOverPrescalePlusOne) {
    // Prescale 119 gives 6000 / 120 = 50 Hz, and 14 gives 6000 / 15 = 400 Hz. 3 and 255 are the
    // ends of the chip's range.
    for (auto [prescale, hertz] : {std::pair<uint8_t, float>{119, 50.0f},
                                   {3, 1500.0f},
                                   {255, 6000.0f / 256},
                                   {14, 400.0f}}) {
        holdPrescale(prescale);
        EXPECT_FLOAT_EQ(pwm.getFrequency(), hertz) << int(prescale);
    }
    EXPECT_TRUE(pwm.testConnection());
    board.detachI2c(kAddress);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pwm.testConnection());
    // A failed read gives 0, the same as no known frequency, rather than a value worked out from
    // the error code.
    EXPECT_EQ(pwm.getFrequency(), 0.0f);
    testing::internal::GetCapturedStderr();
}

TEST_F(PCA9685Test, SetFrequencyProgramsPrescaleWhileAsleepAndRestarts) {
    struct Case {
        float requested;
        std::optional<uint8_t> prescale;  // none: nothing is written
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The prescale is 6000 / frequency - 1, so 60 Hz gives 99. 10 Hz would need 599 and is held to
    // 255; 3000 Hz would need 1 and is raised to 3. Zero, negative and non-finite requests have no
    // usable quotient and must leave the chip untouched.
    const std::vector<Case> cases = {
        {400.0f, 14},
        {50.0f, 119},
        {60.0f, 99},
        {1500.0f, 3},
        // Beyond the chip's range: held to its limits.
        {10.0f, 255},
        {3000.0f, 3},
        {1e-30f, 255},
        {0.0f, std::nullopt},
        {-50.0f, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        board.record().clear();
        pwm.setFrequency(c.requested);
        auto sent = writes();
        if (!c.prescale) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // Sleep (read-modify-write of MODE1), prescale, restart: 0x10, 0x50, 0xE0.
        ASSERT_EQ(sent.size(), 5u);
        ASSERT_EQ(sent[0].size(), 2u);
        EXPECT_EQ(sent[0][0], MODE1);
        // Just the sleep bit is checked, because the other bits are carried over from whatever
        // MODE1 held before.
        EXPECT_TRUE(sent[0][1] & 0x10);
        // The chip accepts a new prescale while it sleeps, so this write has to sit between the
        // sleep and the wake-up.
        EXPECT_EQ(sent[1], (std::vector<uint8_t>{PRE_SCALE, *c.prescale}));
        EXPECT_EQ(sent[2], (std::vector<uint8_t>{MODE1, 0x10}));
        // The external clock bit, 0x40, is set with sleep still on, as the chip requires. The next
        // write clears sleep and adds restart and auto-increment.
        EXPECT_EQ(sent[3], (std::vector<uint8_t>{MODE1, 0x50}));
        EXPECT_EQ(sent[4], (std::vector<uint8_t>{MODE1, 0xE0}));
        // One pause of 10 ms per change, taken on the virtual clock, so the test does not really
        // wait.
        EXPECT_EQ(board.record().sleeps(), std::vector<uint64_t>{10000});
        EXPECT_EQ(chip->prescale(), *c.prescale);
        EXPECT_FALSE(chip->asleep());
        EXPECT_TRUE(chip->externalClock());
    }
    EXPECT_TRUE(chip->violations().empty());
}

TEST_F(PCA9685Test, PulseLengthsBecomeCountsOfThePeriod) {
    // Before any frequency is known a pulse length switches the output off.
    board.record().clear();
    pwm.setPWMmS(5, 1.5f);
    // 0x10 in the last byte is the fully-off flag: without a period there is no count to work out.
    EXPECT_EQ(writes().at(0), (std::vector<uint8_t>{0x1A, 0x00, 0x00, 0x00, 0x10}));

    // Gives the driver its period of 20000 us, on which the counts below rest.
    pwm.setFrequency(50.0f);
    struct Case {
        const char* what;
        bool millis;
        float length;
        std::vector<uint8_t> data;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A count is length / period * 4096. 2 us comes to 0.41 and rounds to 0, which is sent as
    // fully off; 20 ms comes to 4096, which is sent as fully on. Negative lengths and NaN also
    // switch the output off.
    const std::vector<Case> cases = {
        {"1500 us", false, 1500.0f, {0x00, 0x00, 0x33, 0x01}},  // 307.2 -> 307
        {"1.5 ms", true, 1.5f, {0x00, 0x00, 0x33, 0x01}},
        {"half a count", true, 1.04736328125f, {0x00, 0x00, 0xD7, 0x00}},  // 214.5 -> 215
        {"a whole period", true, 20.0f, {0x00, 0x10, 0x00, 0x00}},
        {"rounds to zero", false, 2.0f, {0x00, 0x00, 0x00, 0x10}},
        {"negative", true, -1.0f, {0x00, 0x00, 0x00, 0x10}},
        {"not a number", true, nan, {0x00, 0x00, 0x00, 0x10}},
        // Low 16 bits of 16.0x periods' count: 65536 + 307 -> 307.
        {"beyond 16 periods", false, 321500.0f, {0x00, 0x00, 0x33, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.record().clear();
        if (c.millis) {
            pwm.setPWMmS(5, c.length);
        } else {
            pwm.setPWMuS(5, c.length);
        }
        // Channel 5 starts at 0x06 + 4 * 5 = 0x1A.
        std::vector<uint8_t> expected{0x1A};
        expected.insert(expected.end(), c.data.begin(), c.data.end());
        ASSERT_EQ(writes().size(), 1u);
        EXPECT_EQ(writes()[0], expected);
    }
    board.record().clear();
    // 1500 us and 1.5 ms are the same 307 counts, 0x0133, so both calls must send one identical
    // frame to the all-channel registers.
    pwm.setAllPWMuS(1500.0f);
    pwm.setAllPWMmS(1.5f);
    auto sent = writes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0xFA, 0x00, 0x00, 0x33, 0x01}));
    EXPECT_EQ(sent[1], sent[0]);
}

TEST_F(PCA9685Test, InitializeReadsFrequencyTurnsOnAutoIncrementAndRestarts) {
    // Set before initialize, which has to pick up the 50 Hz from the chip, as no setFrequency call
    // follows.
    holdPrescale(119);
    pwm.initialize();
    // The mask leaves out the restart bit, 0x80, and includes the sleep bit, 0x10, which must be
    // clear.
    EXPECT_EQ(chip->reg(MODE1) & 0x70, 0x60);  // awake, external clock, auto-increment
    EXPECT_TRUE(chip->violations().empty());
    // The frequency read back makes 1500 us the 307 counts of a 50 Hz period, and the block
    // write lands in all four registers of the channel.
    pwm.setPWMuS(4, 1500.0f);
    sim::Pca9685Chip::Output out = chip->output(4);
    // Without auto-increment the four data bytes would not spread over the channel's registers,
    // and this count would be wrong.
    EXPECT_EQ(out.offCount, 307);
    EXPECT_EQ(out.onCount, 0);
    EXPECT_DOUBLE_EQ(out.periodUs, 20000.0);
}

}  // namespace
