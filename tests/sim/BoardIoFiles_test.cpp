// The second-generation kernel files and the ferroelectric RAM as the virtual board plays
// them, seen through the seam as a driver sees them.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/Platform.h"
#include "sim/board/VirtualBoard.h"
#include "sim/wiring/BoardIoWiring.h"

namespace {

const std::string kChip = "/sys/class/pwm/pwmchip0";

class BoardIoFilesTest : public ::testing::Test {
  protected:
    // Once the board is installed, platform::open, write and pread reach its virtual files, so
    // each test starts with a fresh board behind the seam.
    void SetUp() override { board.install(); }

    // The write's result: bytes taken or the negated errno (of the open or the write).
    long put(const std::string& path, const std::string& text) {
        // There is no O_CREAT, so a path the board does not have fails here with ENOENT instead of
        // being made.
        int fd = platform::open(path.c_str(), O_WRONLY);
        if (fd < 0) {
            return -errno;
        }
        ssize_t n = platform::write(fd, text.data(), text.size());
        // The errno is taken before close, which may overwrite it.
        long result = n < 0 ? -errno : n;
        platform::close(fd);
        return result;
    }
    // Returns the file's text, or "error 2" for an ENOENT. The string is built from the byte
    // count, so a NUL inside the file survives; the product ID checks rely on that.
    std::string get(const std::string& path) {
        int fd = platform::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            return "error " + std::to_string(errno);
        }
        char text[32] = {};
        ssize_t n = platform::pread(fd, text, sizeof text - 1, 0);
        platform::close(fd);
        return n < 0 ? "error " + std::to_string(errno) : std::string(text, n);
    }

    sim::VirtualBoard board;
};

TEST_F(BoardIoFilesTest, PwmChannelsAppearOnExport) {
    sim::BoardIo2 io = sim::attachBoardIo2(board);
    EXPECT_EQ(get(kChip + "/npwm"), "14\n");
    EXPECT_EQ(put(kChip + "/pwm2/period", "20000000"), -ENOENT);
    EXPECT_EQ(get(kChip + "/pwm2/enable"), "error 2");

    EXPECT_EQ(put(kChip + "/export", "2"), 1);
    EXPECT_EQ(put(kChip + "/export", "2"), -EBUSY);
    // npwm is 14, so channels run from 0 to 13 and 14 is the first one refused.
    EXPECT_EQ(put(kChip + "/export", "14"), -ENODEV);
    EXPECT_EQ(put(kChip + "/export", "two"), -EINVAL);
    EXPECT_TRUE(io.pwm->exported(2));
    EXPECT_FALSE(io.pwm->exported(3));

    // A zero period or a duty cycle beyond the period is refused, as the PWM core does.
    EXPECT_EQ(put(kChip + "/pwm2/enable", "1"), -EINVAL);
    // The period is still 0 here, so even this duty cycle lies beyond it; the period has to be
    // written first.
    EXPECT_EQ(put(kChip + "/pwm2/duty_cycle", "1500000"), -EINVAL);
    EXPECT_EQ(put(kChip + "/pwm2/period", "20000000"), 8);
    EXPECT_EQ(put(kChip + "/pwm2/duty_cycle", "20000001"), -EINVAL);
    // The newline is accepted and counted: seven digits and one newline make 8.
    EXPECT_EQ(put(kChip + "/pwm2/duty_cycle", "1500000\n"), 8);
    EXPECT_EQ(put(kChip + "/pwm2/enable", "2"), -EINVAL);
    EXPECT_EQ(put(kChip + "/pwm2/enable", "1"), 1);
    EXPECT_EQ(get(kChip + "/pwm2/period"), "20000000\n");
    EXPECT_EQ(get(kChip + "/pwm2/duty_cycle"), "1500000\n");
    EXPECT_EQ(get(kChip + "/pwm2/enable"), "1\n");
    EXPECT_EQ(io.pwm->periodNs(2), 20000000u);
    EXPECT_DOUBLE_EQ(io.pwm->pulseUs(2), 1500.0);

    EXPECT_EQ(put(kChip + "/unexport", "2"), 1);
    EXPECT_EQ(put(kChip + "/pwm2/period", "20000000"), -ENOENT);
    EXPECT_EQ(put(kChip + "/unexport", "2"), -ENODEV);
    EXPECT_EQ(put(kChip + "/export", "2"), 1);
    EXPECT_EQ(io.pwm->periodNs(2), 0u);  // a fresh channel
}

TEST_F(BoardIoFilesTest, RcioFilesFollowTheWorld) {
    sim::attachBoardIo2(board);
    board.world().update([](sim::WorldState& w) {
        w.rcChannelsUs[13] = 1987;
        w.adcValues[5] = 4321;
    });
    EXPECT_EQ(get("/sys/kernel/rcio/rcin/ch0"), "1500\n");
    EXPECT_EQ(get("/sys/kernel/rcio/rcin/ch13"), "1987\n");
    EXPECT_EQ(get("/sys/kernel/rcio/adc/ch5"), "4321\n");
    EXPECT_EQ(get("/sys/kernel/rcio/rcin/ch14"), "error 2");
    EXPECT_EQ(get("/sys/kernel/rcio/adc/ch6"), "error 2");
    // The ID ends in a NUL rather than a newline; it is appended as a char because a NUL inside
    // the literal would end the string there.
    EXPECT_EQ(get(sim::VirtualBoard::kProductId), std::string("0x0003") + '\0');
}

TEST_F(BoardIoFilesTest, FramAddressCounterWrapsAtTheEndOfTheMemory) {
    sim::BoardIo1 io = sim::attachBoardIo1(board, false);
    EXPECT_EQ(get(sim::VirtualBoard::kProductId), std::string("0x0001") + '\0');
    uint8_t frame[] = {0xFF, 0xFE, 1, 2, 3};  // the top address bit is ignored
    // Address 0xFFFE becomes 0x7FFE: 1 lands there, 2 at 0x7FFF and 3 at 0x0000, and the counter
    // stops at 1.
    io.fram->write(frame, sizeof frame);
    EXPECT_EQ(io.fram->bytes(0x7FFE, 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(io.fram->bytes(0x0000, 1), std::vector<uint8_t>{3});
    EXPECT_EQ(io.fram->counter(), 1);
    uint8_t back[3] = {};
    // An address without data only moves the counter: the read then gives 2 from 0x7FFF, 3 from
    // 0x0000 and the unwritten 0 at 0x0001, leaving the counter at 2.
    uint8_t address[] = {0x7F, 0xFF};
    io.fram->write(address, sizeof address);
    io.fram->read(back, sizeof back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{2, 3, 0}));
    uint8_t highOnly[] = {0x12};  // an address cut short changes nothing
    io.fram->write(highOnly, 1);
    EXPECT_EQ(io.fram->counter(), 2);
}

TEST_F(BoardIoFilesTest, FaultAfterOpensStrikesTheOpenAfterTheAllowedOnes) {
    // The count is of opens made, not of descriptors held: both allowed ones are closed again, yet
    // the third open still fails.
    board.setFaultAfterOpens("/dev/mem", 2, sim::Fault::Absent, EACCES);
    for (int i = 0; i < 2; ++i) {
        int fd = platform::open("/dev/mem", O_RDWR);
        EXPECT_GE(fd, 0);
        platform::close(fd);
    }
    EXPECT_EQ(platform::open("/dev/mem", O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(board.fault("/dev/mem"), sim::Fault::Absent);
}

}  // namespace
