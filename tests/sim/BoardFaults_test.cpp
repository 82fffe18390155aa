// Faults as the board keys and applies them: the names scenarios use, and the I2C bus, whose
// reads and writes take one path through the faults of the address and of the whole bus.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/KernelInterfaces.h"
#include "platform/Platform.h"
#include "sim/board/FaultSite.h"
#include "sim/board/VirtualBoard.h"
#include "sim/chips/RegisterI2cChip.h"

namespace {

using sim::Fault;
using sim::FaultSite;

TEST(FaultSiteTest, NamesGiveTheSiteAndReadBack) {
    struct Case {
        std::string name;
        FaultSite::Kind kind;
        std::string canonical;  // what name() gives back
    };
    // An address may be written with upper-case hex digits, but name() gives lower case, so 0x4A
    // comes back as 0x4a.
    const std::vector<Case> cases = {
        {"/dev/spidev0.1", FaultSite::Kind::BoardPath, "/dev/spidev0.1"},
        {"/dev/i2c-1", FaultSite::Kind::BoardPath, "/dev/i2c-1"},
        {"/sys/kernel/rcio/rcin/ch2", FaultSite::Kind::BoardPath, "/sys/kernel/rcio/rcin/ch2"},
        {"/tmp/project/output/", FaultSite::Kind::RealPath, "/tmp/project/output/"},
        {"i2c-1@0x77", FaultSite::Kind::I2cAddress, "i2c-1@0x77"},
        {"i2c-1@0x4A", FaultSite::Kind::I2cAddress, "i2c-1@0x4a"},
        {"pigpio", FaultSite::Kind::Pigpio, "pigpio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FaultSite> site = FaultSite::parse(c.name);
        // The lines below dereference the site, so a failed parse has to end the test here.
        ASSERT_TRUE(site.has_value());
        EXPECT_EQ(site->kind(), c.kind);
        EXPECT_EQ(site->name(), c.canonical);
        // The canonical name must parse to an equal site, so that both spellings of an address key
        // the same fault.
        EXPECT_EQ(FaultSite::parse(site->name()), site);
    }
    EXPECT_EQ(FaultSite::parse("i2c-1@0x4A")->address(), 0x4A);
    EXPECT_EQ(sim::VirtualBoard::i2cName(0x0E), "i2c-1@0x0e");
}

TEST(FaultSiteTest, NamesOfNoSiteSetNothing) {
    sim::VirtualBoard board;
    // Among these, an address needs exactly two hex digits, and 0x80 lies just past the seven-bit
    // limit of 0x7F. The bus number and the case of "pigpio" must match too.
    for (const char* name : {"", "spidev0.1", "i2c-1@0x7", "i2c-1@0x777", "i2c-1@0x80",
                             "i2c-1@0xzz", "i2c-2@0x77", "Pigpio"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FaultSite::parse(name).has_value());
        EXPECT_FALSE(board.setFault(name, Fault::Silent));
        EXPECT_EQ(board.fault(name), Fault::None);
    }
    // A well-formed name is accepted even though this test attaches no chip at that address.
    EXPECT_TRUE(board.setFault("i2c-1@0x77", Fault::Silent));
    EXPECT_EQ(board.fault("i2c-1@0x77"), Fault::Silent);
}

// Opens the I2C bus through the platform layer, as a driver would, with one register chip behind
// it. The board has to be installed before the open, so that the platform calls reach it.
class I2cBusFaultTest : public testing::Test {
  protected:
    static constexpr uint8_t kAddress = 0x77;

    void SetUp() override {
        board.install();
        board.attachI2c(kAddress, chip);
        // Registers 0 to 3 hold 0x10 to 0x13, the bytes an undisturbed read from register 0
        // returns.
        for (uint8_t i = 0; i < 4; ++i) {
            chip->setReg(i, static_cast<uint8_t>(0x10 + i));
        }
        fd = platform::open(sim::VirtualBoard::kI2cBus, O_RDWR);
        ASSERT_GE(fd, 0);
        // The slave request carries the address itself in the pointer argument, not a pointer to
        // it.
        ASSERT_EQ(platform::ioctl(fd, platform::kI2cSlave,
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(kAddress))),
                  0);
    }
    void TearDown() override { platform::close(fd); }

    sim::VirtualBoard board;
    // The test keeps its own share of the chip, so it can reach the chip directly, past the bus
    // and its faults.
    std::shared_ptr<sim::RegisterI2cChip> chip = std::make_shared<sim::RegisterI2cChip>();
    int fd = -1;
};

// Runs one table of faults against both sites, the single address and the whole bus, with a write
// and then a read for each case. Reads and writes have separate expectations because some faults
// hit one direction only: ReadError leaves writes working, and RefuseWrites leaves reads working.
TEST_F(I2cBusFaultTest, EachKindMeansTheSameOnTheAddressAndOnTheWholeBus) {
    // Unacknowledged is a transfer that fails with EREMOTEIO; Failed is one that fails with the
    // fault's own error number; Garbled is a read of full length with wrong bytes.
    enum class Outcome { Answered, Unacknowledged, Failed, Garbled };
    struct Case {
        Fault fault;
        int errnoValue;
        Outcome read;
        Outcome write;
        // A fault set with error number 0 fails with EIO; any other number is passed on as it is,
        // such as ETIMEDOUT.
        int failureErrno;  // of a Failed direction
    };
    const std::vector<Case> cases = {
        {Fault::None, 0, Outcome::Answered, Outcome::Answered, 0},
        {Fault::Absent, 0, Outcome::Unacknowledged, Outcome::Unacknowledged, 0},
        {Fault::Silent, 0, Outcome::Unacknowledged, Outcome::Unacknowledged, 0},
        {Fault::Corrupt, 0, Outcome::Garbled, Outcome::Answered, 0},
        {Fault::ReadError, 0, Outcome::Failed, Outcome::Answered, EIO},
        {Fault::ReadError, ETIMEDOUT, Outcome::Failed, Outcome::Answered, ETIMEDOUT},
        {Fault::RefuseWrites, 0, Outcome::Answered, Outcome::Failed, EIO},
        {Fault::RefuseWrites, EAGAIN, Outcome::Answered, Outcome::Failed, EAGAIN},
    };
    const std::vector<uint8_t> registers = {0x10, 0x11, 0x12, 0x13};
    for (const std::string& site :
         {sim::VirtualBoard::i2cName(kAddress), std::string(sim::VirtualBoard::kI2cBus)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(site + " fault " + std::to_string(static_cast<int>(c.fault)) + " errno " +
                         std::to_string(c.errnoValue));
            // Nothing clears the fault between cases, so each call has to replace the one before.
            board.setFault(site, c.fault, c.errnoValue);
            // Drops the transfers of the previous case, since exactly two are expected below.
            board.record().clear();

            const uint8_t pointer = 0;
            // Cleared so that a value left by an earlier case cannot pass for this one's.
            errno = 0;
            ssize_t wrote = platform::write(fd, &pointer, 1);
            switch (c.write) {
                case Outcome::Answered:
                    EXPECT_EQ(wrote, 1);
                    break;
                case Outcome::Unacknowledged:
                    EXPECT_EQ(wrote, -1);
                    EXPECT_EQ(errno, EREMOTEIO);
                    break;
                // Stands for Failed; no case expects a garbled write.
                default:
                    EXPECT_EQ(wrote, -1);
                    EXPECT_EQ(errno, c.failureErrno);
            }

            chip->write(&pointer, 1);  // a refused or lost write must not decide the read
            std::vector<uint8_t> data(registers.size(), 0);
            errno = 0;
            ssize_t got = platform::read(fd, data.data(), data.size());
            switch (c.read) {
                case Outcome::Answered:
                    EXPECT_EQ(got, 4);
                    EXPECT_EQ(data, registers);
                    break;
                case Outcome::Garbled:
                    EXPECT_EQ(got, 4);
                    // The length is that of a good read, so only the content shows the corruption.
                    EXPECT_NE(data, registers);
                    break;
                case Outcome::Unacknowledged:
                    EXPECT_EQ(got, -1);
                    EXPECT_EQ(errno, EREMOTEIO);
                    break;
                case Outcome::Failed:
                    EXPECT_EQ(got, -1);
                    EXPECT_EQ(errno, c.failureErrno);
            }

            // Both transfers are on the record, acknowledged or not, with what was sent.
            std::vector<sim::Access> frames = board.record().i2cTransfers(kAddress);
            // Must hold before the two entries are indexed.
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(frames[0].kind, sim::Access::Kind::I2cWrite);
            EXPECT_EQ(frames[0].tx, std::vector<uint8_t>{pointer});
            // The record marks a write that did not go through with 0, while the caller got -1.
            EXPECT_EQ(frames[0].result, c.write == Outcome::Answered ? 1 : 0);
            EXPECT_EQ(frames[1].kind, sim::Access::Kind::I2cRead);
            // For a garbled read the record holds the bytes the caller received, not those in the
            // chip; a read that failed records none.
            EXPECT_EQ(frames[1].rx, got > 0 ? data : std::vector<uint8_t>{});
        }
        // The last case leaves writes refused. Left on the address, that fault would still be set
        // when the whole bus is tested and would spoil its first case, which expects no fault.
        board.setFault(site, Fault::None);
    }
}

}  // namespace
