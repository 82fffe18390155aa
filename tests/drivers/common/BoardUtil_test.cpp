/*
 * Checks the helpers that write and read small kernel files, find the board version and detect
 * another autopilot, all against an emulated file system and process list. The file helpers return
 * a count on success and a negated errno on failure, so a caller can tell the two apart by the
 * sign. The version lookup turns the product id text into a number, with a separate value for an
 * id that cannot be read.
 */
#include "drivers/common/BoardUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "sim/board/VirtualBoard.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// An export file that refuses a channel it has seen already, as the kernel's does.
class ExportOnce : public sim::FileNode {
  public:
    ssize_t read(char*, size_t, off_t) override { return -EACCES; }
    ssize_t write(const char* buf, size_t count) override {
        std::string channel(buf, count);
        // Just the latest channel is remembered: 3, 3 is refused the second time, but 3, 4, 3
        // would be accepted.
        if (channel == last) {
            return -EBUSY;
        }
        last = channel;
        return static_cast<ssize_t>(count);
    }
    std::string last;
};

class BoardUtilTest : public testing::Test {
  protected:
    void SetUp() override { board.install(); }
    sim::VirtualBoard board;
};

TEST_F(BoardUtilTest, WriteFileReportsNegatedErrno) {
    auto exportFile = std::make_shared<ExportOnce>();
    board.addFile("/sys/class/pwm/pwmchip0/export", exportFile);
    // The result is the number of characters written, one for "3".
    EXPECT_EQ(write_file("/sys/class/pwm/pwmchip0/export", "%u", 3u), 1);
    EXPECT_EQ(write_file("/sys/class/pwm/pwmchip0/export", "%u", 3u), -EBUSY);
    // The channel was never exported, so its file does not exist; opening for writing must not
    // create it.
    EXPECT_EQ(write_file("/sys/class/pwm/pwmchip0/pwm3/enable", "1"), -ENOENT);
    EXPECT_FALSE(board.hasFile("/sys/class/pwm/pwmchip0/pwm3/enable")) << "nothing created";
}

TEST_F(BoardUtilTest, WriteFileIsOneWholeWrite) {
    auto period = board.addTextFile("/sys/class/pwm/pwmchip0/pwm0/period", "0", true);
    EXPECT_EQ(write_file("/sys/class/pwm/pwmchip0/pwm0/period", "%u", 20000000u), 8);
    EXPECT_EQ(period->text(), "20000000");
    // A sysfs file takes each write as a complete value, so a number split over two writes would
    // be read as two numbers.
    EXPECT_EQ(board.record().fileWrites("/sys/class/pwm/pwmchip0/pwm0/period").size(), 1u);
    // A format that produces nothing writes nothing and is no error.
    EXPECT_EQ(write_file("/sys/class/pwm/pwmchip0/pwm0/period", "%s", ""), 0);
}

TEST_F(BoardUtilTest, WriteFileRefusedByTheKernel) {
    board.addTextFile("/sys/class/pwm/pwmchip0/pwm0/enable", "0", true);
    board.setFault("/sys/class/pwm/pwmchip0/pwm0/enable", sim::Fault::RefuseWrites, EINVAL);
    EXPECT_EQ(write_file("/sys/class/pwm/pwmchip0/pwm0/enable", "1"), -EINVAL);
}

TEST_F(BoardUtilTest, ReadFileCountsConversions) {
    board.addTextFile("/sys/test/hex", "0x0003");
    board.addTextFile("/sys/test/empty", "");
    board.addTextFile("/sys/test/text", "hello");
    int value = -1;
    EXPECT_EQ(read_file("/sys/test/hex", "%x", &value), 1);
    EXPECT_EQ(value, 3);
    // The scanf family reports EOF, -1, for empty input. The helper has to give 0 instead, because
    // -1 would look like -EPERM.
    EXPECT_EQ(read_file("/sys/test/empty", "%x", &value), 0);
    EXPECT_EQ(read_file("/sys/test/text", "%d", &value), 0);
    EXPECT_EQ(read_file("/sys/test/missing", "%d", &value), -ENOENT);
}

TEST_F(BoardUtilTest, ProductIdFromTheDeviceTree) {
    struct Case {
        const char* text;
        int expected;
    };
    // The id is accepted with or without the 0x prefix and with leading zeros; text that is not a
    // number gives 0.
    const Case cases[] = {{"3", 3}, {"0x3", 3}, {"0x0003", 3}, {"0x0001", 1}, {"zz", 0}};
    for (const Case& c : cases) {
        board.setProductIdText(c.text);
        EXPECT_EQ(get_orvik_version(), c.expected) << c.text;
    }
    board.removeProductId();
    EXPECT_EQ(get_orvik_version(), kUnknownOrvikVersion);
    EXPECT_NE(kUnknownOrvikVersion, 3) << "an unreadable id must not select the second board";
}

TEST_F(BoardUtilTest, OutsideAutopilotFoundByItsTimerThread) {
    CaptureStderr();
    EXPECT_EQ(check_apm(), 0);
    EXPECT_EQ(GetCapturedStderr(), "");

    board.addProcess({"ArduPlane", "ap-timer", "ap-timer"});
    CaptureStderr();
    // The entry names ap-timer twice and the result is still 1: it is a flag, not a count.
    EXPECT_EQ(check_apm(), 1);
    EXPECT_EQ(GetCapturedStderr(), "APM is running. Can't launch the example\n");
}

}  // namespace
