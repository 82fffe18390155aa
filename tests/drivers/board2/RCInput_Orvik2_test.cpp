/*
 * Checks the receiver input driver, which keeps one open file for each of 14 channels and turns
 * the text in it into a pulse width. Values come either from the emulated board's world or from a
 * text file set by the test. A failed read gives 0 and a channel out of range gives -1, each with
 * a line on stderr.
 */
#include "drivers/board2/RCInput_Orvik2.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/board/VirtualBoard.h"
#include "sim/wiring/BoardIoWiring.h"

namespace {

class RCInputOrvik2Test : public ::testing::Test {
  protected:
    void SetUp() override { board.install(); }

    sim::VirtualBoard board;
    std::unique_ptr<RCInput> in = std::make_unique<RCInput_Orvik2>();
};

TEST_F(RCInputOrvik2Test, ReadsEachChannelFileFromItsStart) {
    sim::attachBoardIo2(board);
    board.world().update([](sim::WorldState& w) {
        for (int i = 0; i < 14; ++i) {
            // Gives every channel its own value, 1000 up to 1130, so that a mix-up of channels
            // would show.
            w.rcChannelsUs[i] = 1000 + 10 * i;
        }
    });
    testing::internal::CaptureStderr();
    in->initialize();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int channel = 0; channel < 14; ++channel) {
        EXPECT_EQ(in->read(channel), 1000 + 10 * channel);
    }
    // One descriptor per channel, opened once; every read at offset 0, at most 10 bytes.
    EXPECT_EQ(board.record().count(sim::Access::Kind::Open), 14u);
    EXPECT_EQ(in->read(13), 1130);
    // For a file read the recorded value is the offset. Without a return to 0, the second read of
    // channel 13 would start after the text.
    for (const sim::Access& a : board.record().of(sim::Access::Kind::FileRead)) {
        EXPECT_EQ(a.value, 0u);
    }
}

TEST_F(RCInputOrvik2Test, TextIsTakenAsAtoiTakesIt) {
    // Only ch0 exists here, so the other thirteen opens fail; the test reads channel 0 alone.
    auto file = board.addTextFile("/sys/kernel/rcio/rcin/ch0", "");
    in->initialize();
    struct Case {
        const char* text;
        int value;
    };
    // The long text is cut to 1234567890, which still fits an int. 9999999999 has just ten digits
    // and is kept whole, but exceeds an int and is expected to stop at the maximum.
    for (const Case& c : {Case{"1500\n", 1500}, Case{"  987x", 987}, Case{"-12", -12},
                          Case{"+7", 7}, Case{"abc", 0}, Case{"", 0},
                          // Only the first 10 bytes are read.
                          Case{"12345678901234", 1234567890}, Case{"9999999999", 2147483647}}) {
        SCOPED_TRACE(c.text);
        file->setText(c.text);
        EXPECT_EQ(in->read(0), c.value);
    }
}

TEST_F(RCInputOrvik2Test, FailuresGiveZeroWithTheirMessages) {
    // Before initialize there is no descriptor.
    testing::internal::CaptureStderr();
    EXPECT_EQ(in->read(3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pread: Bad file descriptor\n");

    // Without the kernel driver every open fails, each with its line.
    testing::internal::CaptureStderr();
    in->initialize();
    std::string err = testing::internal::GetCapturedStderr();
    std::string line = "open: No such file or directory\n";
    std::string expected;
    for (int i = 0; i < 14; ++i) {
        expected += line;
    }
    EXPECT_EQ(err, expected);

    sim::attachBoardIo2(board);
    // A second initialize after a failed one must open the files again.
    in->initialize();
    // Set after the open, so that the read is what fails; channel 1 has to go on working.
    board.setFault("/sys/kernel/rcio/rcin/ch2", sim::Fault::ReadError, EIO);
    testing::internal::CaptureStderr();
    EXPECT_EQ(in->read(2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pread: Input/output error\n");
    EXPECT_EQ(in->read(1), 1500);

    for (int channel : {14, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(in->read(channel), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Channel number too large\n");
    }
}

}  // namespace
