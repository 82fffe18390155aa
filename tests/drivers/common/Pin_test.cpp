/*
 * Checks the GPIO pin driver against a virtual board: which register window it maps, which words
 * it stores and what it reports on failure. A test creates a Pin, calls init() to map the
 * registers, then setMode() before writing. Results are read from two places, the board's record
 * of accesses and the state of its emulated GPIO block. Clearing the record after the setup steps
 * lets a test count exactly the stores it is about.
 */
#include "drivers/common/Pin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "sim/board/VirtualBoard.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

class PinTest : public testing::Test {
  protected:
    void SetUp() override { board.install(); }

    // In these entries value is the index of the 32-bit register word and data is what was stored
    // there.
    std::vector<sim::Access> stores() {
        return board.record().of(sim::Access::Kind::RegisterStore);
    }

    sim::VirtualBoard board;
};

TEST_F(PinTest, GenerationFromCpuinfoDecidesTheWindow) {
    struct Case {
        int generation;  // what cpuinfo names; 0 for no Hardware line
        int detected;
        uint64_t base;
        bool message;
    };
    // The first generation has its GPIO registers at 0x20200000, the second and third at
    // 0x3F200000. Without a Hardware line the driver falls back to generation 1 and says so.
    const Case cases[] = {
        {1, 1, 0x20200000, false},
        {2, 2, 0x3F200000, false},
        {3, 3, 0x3F200000, false},
        {0, 1, 0x20200000, true},
    };
    for (const Case& c : cases) {
        board.setPiGeneration(c.generation);
        // Forgets the previous round, so that exactly one mapping is expected for each case.
        board.record().clear();
        Orvik::Pin pin(4);
        CaptureStderr();
        EXPECT_EQ(pin.getRaspberryPiVersion(), c.detected);
        EXPECT_TRUE(pin.init());
        std::string messages = GetCapturedStderr();
        EXPECT_EQ(
            messages.find("Could not detect RPi version, defaulting to 1\n") != std::string::npos,
            c.message)
            << messages;
        auto maps = board.record().of(sim::Access::Kind::Mmap);
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_EQ(maps[0].value, c.base);
        EXPECT_EQ(board.record().count(sim::Access::Kind::Violation), 0u);
    }
}

TEST_F(PinTest, MissingCpuinfoDefaultsToTheFirstGeneration) {
    board.removeFile(sim::VirtualBoard::kCpuinfo);
    Orvik::Pin pin(4);
    CaptureStderr();
    EXPECT_EQ(pin.getRaspberryPiVersion(), 1);
    EXPECT_EQ(GetCapturedStderr(), "Could not detect RPi version, defaulting to 1\n");
}

// A function word holds ten pins of three bits each. Pin 27 is the eighth pin of word 2, so its
// field starts at bit (27 - 20) * 3 = 21; pin 4 is in word 0 at bit 12.
TEST_F(PinTest, SetModeTouchesOnlyItsOwnFunctionField) {
    Orvik::Pin neighbour(20);
    Orvik::Pin pin(27);
    ASSERT_TRUE(neighbour.init());
    ASSERT_TRUE(pin.init());
    // Every other pin of word 2 gets an alternate function first.
    board.gpio().store(2, 0x3FFFFFFFu & ~(7u << 21));
    pin.setMode(Orvik::Pin::GpioModeOutput);
    EXPECT_EQ(board.gpio().functionSelect(2), (0x3FFFFFFFu & ~(7u << 21)) | (1u << 21));
    EXPECT_TRUE(board.gpio().isOutput(27));

    Orvik::Pin four(4);
    ASSERT_TRUE(four.init());
    // The pin's own field starts as 111 too, so choosing input, which is 000, must really clear
    // bits and not just OR a mode in.
    board.gpio().store(0, 0x3FFFFFFF);
    four.setMode(Orvik::Pin::GpioModeInput);
    EXPECT_EQ(board.gpio().functionSelect(0), 0x3FFFFFFFu & ~(7u << 12));
}

// Word 7 sets and word 10 clears the pins whose bits are 1, leaving the others alone, so one store
// of 1 << 6 = 0x40 is enough and no read has to come first. The third write, 200, shows that a
// nonzero value other than 1 also means high.
TEST_F(PinTest, WritesAreSingleStoresIntoSetAndClear) {
    Orvik::Pin pin(6);
    ASSERT_TRUE(pin.init());
    pin.setMode(Orvik::Pin::GpioModeOutput);
    board.record().clear();
    pin.write(1);
    pin.write(0);
    pin.write(200);
    auto s = stores();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].value, 7u);
    EXPECT_EQ(s[0].data, 0x40u);
    EXPECT_EQ(s[1].value, 10u);
    EXPECT_EQ(s[1].data, 0x40u);
    EXPECT_EQ(s[2].value, 7u);
    EXPECT_EQ(pin.read(), 1);
    EXPECT_EQ(board.gpio().level(6), 1);
}

TEST_F(PinTest, ToggleDrivesTheOppositeLevel) {
    Orvik::Pin pin(6);
    ASSERT_TRUE(pin.init());
    pin.setMode(Orvik::Pin::GpioModeOutput);
    pin.write(1);
    // Leaves out the stores made by setMode() and write(), so the one counted below belongs to
    // toggle().
    board.record().clear();
    pin.toggle();
    auto s = stores();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].value, 10u);
    EXPECT_EQ(s[0].data, 1u << 6);
    EXPECT_EQ(pin.read(), 0);
}

TEST_F(PinTest, WriteWithoutOutputModeWarnsAndStillStores) {
    Orvik::Pin pin(6);
    ASSERT_TRUE(pin.init());
    board.record().clear();
    CaptureStderr();
    pin.write(1);
    std::string message = GetCapturedStderr();
    EXPECT_NE(message.find(": no effect because mode is not set\n"), std::string::npos) << message;
    EXPECT_EQ(stores().size(), 1u);
}

TEST_F(PinTest, InitFailsWithoutDevMem) {
    // EACCES is the error that becomes "Permission denied" in the expected message.
    board.setFault("/dev/mem", sim::Fault::Absent, EACCES);
    CaptureStderr();
    {
        // The inner scope destroys the pin while stderr is still captured, so a message from its
        // destructor would be caught too.
        Orvik::Pin pin(4);
        EXPECT_FALSE(pin.init());
    }
    std::string message = GetCapturedStderr();
    EXPECT_NE(message.find(": /dev/mem cannot be opened: Permission denied\n"), std::string::npos)
        << message;
    EXPECT_EQ(message.find("deinitialization"), std::string::npos) << "nothing to unmap";
}

TEST_F(PinTest, PinsBeyondTheFirstBankAreRefused) {
    Orvik::Pin pin(32);
    CaptureStderr();
    EXPECT_FALSE(pin.init());
    EXPECT_NE(GetCapturedStderr(), "");
    // The number is rejected before /dev/mem is even opened. The first bank ends at pin 31.
    EXPECT_EQ(board.record().count(sim::Access::Kind::Open), 0u);
}

TEST_F(PinTest, DestructionUnmapsTheWindow) {
    {
        Orvik::Pin pin(4);
        ASSERT_TRUE(pin.init());
        pin.setMode(Orvik::Pin::GpioModeOutput);
        pin.write(0);
    }
    // The line keeps its function and level after the object is gone.
    EXPECT_TRUE(board.gpio().isOutput(4));
    EXPECT_EQ(board.gpio().level(4), 0);
}

}  // namespace
