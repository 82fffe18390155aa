// Signed telemetry: the key file's rules, the signature over a frame, the timestamp rules that
// keep a replayed frame from being taken (within a run and after a restart), and the files
// telemetry replaces in the project directory. The signature itself is checked against
// node-mavlink's in tests/telemetry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flight/telemetry/MavlinkFrame.h"
#include "flight/telemetry/MavlinkMessages.h"
#include "flight/telemetry/MavlinkParser.h"
#include "flight/telemetry/MavlinkSigning.h"
#include "flight/telemetry/ProjectFile.h"

namespace {

// Sixty-four hexadecimal digits in lower case. The cases below derive their damaged keys from it,
// so its length and alphabet matter to them.
const std::string kHexKey = "90e132a8e71a48078f8c7dd31c62b6518c497b07863ec1e70403b906e5e202d5";
// Handed to the signing calls as their clock, so the outcome doesn't depend on when the tests run.
constexpr uint64_t kNow = 1'766'000'000'000'000ULL;  // µs since 1970

// Gives each test a temporary directory of its own. The aliases KeyFile, Signing and SettingsFile
// reuse it under separate suite names.
class Folder : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X's in place.
        char pattern[] = "/tmp/halvane-signing-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // Removes symbolic links themselves and doesn't follow them, so the links the tests make need
    // no separate cleanup.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = dir + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the text is written out
        // before the mode is changed. The chmod then sets the exact mode whatever the umask is.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    // A file that can't be opened also reads as "", so compare the result with text that isn't
    // empty.
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

using KeyFile = Folder;

TEST_F(KeyFile, OnlyAnOwnersPrivateFileOfSixtyFourHexCharactersIsTaken) {
    if (!MavlinkSigning::available()) {
        GTEST_SKIP() << "this build has no SHA-256";
    }
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        MavlinkSigning::KeyState state;
    };
    using State = MavlinkSigning::KeyState;
    // Each refused case breaks one rule where it can. 0640 and 0602 carry a valid key, so only the
    // group's read bit or the others' write bit is at fault; substr(1) leaves 63 digits; "zz" plus
    // substr(2) keeps 64 characters, two of them not hexadecimal.
    for (const Case& c : {
             Case{"the key and a line end", kHexKey + "\n", 0600, State::Loaded},
             Case{"upper case, no line end",
                  "90E132A8E71A48078F8C7DD31C62B6518C497B07863EC1E7"
                  "0403B906E5E202D5",
                  0400, State::Loaded},
             Case{"readable by the group", kHexKey, 0640, State::Refused},
             Case{"writable by others", kHexKey, 0602, State::Refused},
             Case{"one character short", kHexKey.substr(1), 0600, State::Refused},
             Case{"not hexadecimal", "zz" + kHexKey.substr(2), 0600, State::Refused},
             Case{"a passphrase", "secret words\n", 0600, State::Refused},
             Case{"empty", "", 0600, State::Refused},
         }) {
        SCOPED_TRACE(c.name);
        const std::string path = write("mavlink.key", c.text, c.mode);
        // A new object for each case, so a key loaded by an earlier one can't make hasKey() true
        // here.
        MavlinkSigning signing;
        std::string problem;
        EXPECT_EQ(signing.loadKey(path, problem), c.state) << problem;
        // State, key and message must agree: a loaded key leaves the problem empty, and a refusal
        // leaves no key and gives a reason.
        EXPECT_EQ(signing.hasKey(), c.state == State::Loaded);
        EXPECT_EQ(problem.empty(), c.state == State::Loaded);
    }
    MavlinkSigning signing;
    std::string problem;
    // A file that doesn't exist is None, not Refused, which keeps "no key set up" apart from "a
    // key that was turned down".
    EXPECT_EQ(signing.loadKey(dir + "/none", problem), State::None);
    // The target would load under its own name, so the refusal below can only come from the link.
    const std::string real = write("real.key", kHexKey, 0600);
    ASSERT_EQ(::symlink(real.c_str(), (dir + "/link.key").c_str()), 0);
    EXPECT_EQ(signing.loadKey(dir + "/link.key", problem), State::Refused);
    EXPECT_EQ(problem, "is a link");
    // Mode 0700 gives group and others nothing, so the directory isn't refused for its
    // permissions.
    ASSERT_EQ(::mkdir((dir + "/folder.key").c_str(), 0700), 0);
    EXPECT_EQ(signing.loadKey(dir + "/folder.key", problem), State::Refused);
}

using Signing = Folder;

// A signed PARAM_REQUEST_LIST from a ground station (system 255, component 190).
std::vector<uint8_t> stationFrame(MavlinkSigning& station, uint64_t unixMicros) {
    MavlinkFrame framer;
    // Room for the longest frame plus the block that sign() appends in place.
    uint8_t out[MavlinkFrame::kMaxFrame + MavlinkSigning::kSignatureBlock];
    const uint8_t payload[] = {1, 1};
    size_t length = framer.encode(mavlink::kParamRequestList.id,
                                  mavlink::kParamRequestList.crcExtra, payload, 2, out);
    // Bytes 5 and 6 of a MAVLink 2 header are the system and component. Checksum and signature
    // both cover them, so they are set before markSigned() and sign().
    out[5] = 255;
    out[6] = 190;
    MavlinkFrame::markSigned(out, length, mavlink::kParamRequestList.crcExtra);
    length = station.sign(out, length, unixMicros);
    return std::vector<uint8_t>(out, out + length);
}

TEST_F(Signing, ATimestampIsTakenOncePerLinkAndNeverAfterARestart) {
    if (!MavlinkSigning::available()) {
        GTEST_SKIP() << "this build has no SHA-256";
    }
    const std::string keyPath = write("mavlink.key", kHexKey, 0600);
    // The key reversed: still 64 hexadecimal digits, so it loads, but a different key.
    const std::string otherPath =
        write("other.key", std::string(kHexKey.rbegin(), kHexKey.rend()), 0600);
    std::string problem;
    // The vehicle receives and the others sign. early shares the station's key but is a separate
    // signer, since a signer's timestamps don't run back and station has already signed at kNow.
    MavlinkSigning station, early, wrong, vehicle;
    ASSERT_EQ(station.loadKey(keyPath, problem), MavlinkSigning::KeyState::Loaded);
    ASSERT_EQ(early.loadKey(keyPath, problem), MavlinkSigning::KeyState::Loaded);
    ASSERT_EQ(wrong.loadKey(otherPath, problem), MavlinkSigning::KeyState::Loaded);
    ASSERT_EQ(vehicle.loadKey(keyPath, problem), MavlinkSigning::KeyState::Loaded);
    const auto frameAt = [](MavlinkSigning& signer, uint64_t micros) {
        MavlinkFrame framer;
        uint8_t out[MavlinkFrame::kMaxFrame + MavlinkSigning::kSignatureBlock];
        const uint8_t payload[] = {1, 1};
        size_t length = framer.encode(mavlink::kParamRequestList.id,
                                      mavlink::kParamRequestList.crcExtra, payload, 2, out);
        MavlinkFrame::markSigned(out, length, mavlink::kParamRequestList.crcExtra);
        length = signer.sign(out, length, micros);
        return std::vector<uint8_t>(out, out + length);
    };
    // The sender's system and component go in as arguments, so every call through this helper
    // concerns the same link.
    const auto takes = [](MavlinkSigning& receiver, const std::vector<uint8_t>& frame,
                          uint64_t micros) {
        return receiver.accept(frame.data(), frame.size(), 255, 190, micros);
    };
    const std::vector<uint8_t> first = frameAt(station, kNow);
    const std::vector<uint8_t> second = frameAt(station, kNow + 1000);
    std::vector<uint8_t> tampered = second;
    // Byte 10 is the first payload byte, after the ten-byte header. The flip turns 1 into 0 and
    // leaves the old signature in place.
    tampered[10] ^= 0x01;
    EXPECT_FALSE(takes(vehicle, frameAt(wrong, kNow), kNow)) << "another key";
    // This frame is stamped 1000 µs later than first. That first is still taken below shows that a
    // refused frame doesn't move the link's last timestamp on.
    EXPECT_FALSE(takes(vehicle, tampered, kNow)) << "a changed payload";
    // 61'000'000 µs is 61 seconds, one beyond the limit.
    EXPECT_FALSE(takes(vehicle, frameAt(early, kNow - 61'000'000), kNow))
        << "a new link more than a minute behind";
    EXPECT_TRUE(takes(vehicle, first, kNow));
    EXPECT_FALSE(takes(vehicle, first, kNow)) << "replayed";
    EXPECT_TRUE(takes(vehicle, second, kNow + 2000));
    EXPECT_FALSE(takes(vehicle, first, kNow + 3000)) << "older than the last taken";

    // After a restart with the stored state, within the minute: still refused.
    MavlinkSigning restarted;
    ASSERT_EQ(restarted.loadKey(keyPath, problem), MavlinkSigning::KeyState::Loaded);
    ASSERT_TRUE(restarted.fromText(vehicle.toText(kNow + 3000)));
    // second is stamped kNow + 1000, only 3 ms behind this clock, so the minute rule alone would
    // let it in; the restored state has to refuse it.
    EXPECT_FALSE(takes(restarted, second, kNow + 4000)) << "replayed after a restart";
    EXPECT_TRUE(takes(restarted, frameAt(station, kNow + 5000), kNow + 5000));
    // A new link after a restart is held to the clock, not to our timestamp, which the stored
    // state puts a minute ahead.
    MavlinkSigning newcomer;
    ASSERT_EQ(newcomer.loadKey(keyPath, problem), MavlinkSigning::KeyState::Loaded);
    // Stamped earlier than the kNow + 5000 frame just taken from component 190. It passes as
    // component 191 because each link keeps its own last timestamp.
    const std::vector<uint8_t> fresh = frameAt(newcomer, kNow + 2000);
    EXPECT_TRUE(restarted.accept(fresh.data(), fresh.size(), 255, 191, kNow + 2000));

    // Our own timestamps never run back: a clock behind the stored state starts from it.
    const uint64_t before = vehicle.nextTimestamp(kNow + 6000);
    // No key is loaded: restoring the state and drawing timestamps don't need one.
    MavlinkSigning lateClock;
    ASSERT_TRUE(lateClock.fromText(vehicle.toText(kNow + 6000)));
    // The clock is set back 3'600'000'000 µs, one hour, yet the next timestamp must still exceed
    // the last one given out.
    EXPECT_GT(lateClock.nextTimestamp(kNow - 3'600'000'000ULL), before);
}

TEST_F(Signing, SignedFramesStaySoundToTheParser) {
    if (!MavlinkSigning::available()) {
        GTEST_SKIP() << "this build has no SHA-256";
    }
    std::string problem;
    MavlinkSigning station;
    ASSERT_EQ(station.loadKey(write("mavlink.key", kHexKey, 0600), problem),
              MavlinkSigning::KeyState::Loaded);
    const std::vector<uint8_t> frame = stationFrame(station, kNow);
    MavlinkParser parser(mavlink::crcExtraOf);
    parser.begin(frame.data(), frame.size());
    ASSERT_TRUE(parser.next());
    EXPECT_TRUE(parser.isSigned());
    // The length counts the signature block too; otherwise its bytes would be left over as if they
    // followed the frame.
    EXPECT_EQ(parser.frameLength(), frame.size());
    EXPECT_EQ(parser.brokenDatagrams(), 0u);
}

using SettingsFile = Folder;

TEST_F(SettingsFile, AChangeKeepsEveryOtherLineAndIsNeverWrittenThroughALink) {
    struct Case {
        std::string before, after;
    };
    // The cases cover a value replaced with its trailing comment kept, a missing setting appended,
    // an empty file, and an indented line rewritten in the plain form. The expected text is exact,
    // down to the fourth space before "# fast". A commented-out setting is left alone and doesn't
    // count as the setting.
    for (const Case& c : {
             Case{"# rates\ntelemetry_attitude_hz = 25   # fast\ntelemetry = udp:1.2.3.4:5\n",
                  "# rates\ntelemetry_attitude_hz = 10    # fast\ntelemetry = udp:1.2.3.4:5\n"},
             Case{"telemetry = off\n", "telemetry = off\ntelemetry_attitude_hz = 10\n"},
             Case{"", "telemetry_attitude_hz = 10\n"},
             Case{"  telemetry_attitude_hz=5\n# telemetry_attitude_hz = 1\n",
                  "telemetry_attitude_hz = 10\n# telemetry_attitude_hz = 1\n"},
         }) {
        EXPECT_EQ(projectfile::withSetting(c.before, "telemetry_attitude_hz", "10"), c.after);
    }
    const std::string path = write("halvane.conf", "a = 1\n", 0644);
    std::string problem;
    ASSERT_TRUE(projectfile::replace(path, "a = 2\n", problem)) << problem;
    EXPECT_EQ(slurp(path), "a = 2\n");
    // A successful replace must not leave a ".new" file next to the target.
    EXPECT_NE(::access((path + ".new").c_str(), F_OK), 0) << "nothing left beside it";

    const std::string elsewhere = write("elsewhere.conf", "b = 1\n", 0644);
    const std::string link = dir + "/linked.conf";
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    EXPECT_FALSE(projectfile::replace(link, "b = 2\n", problem));
    std::string text;
    bool missing = false;
    // Reading refuses the link as well, although its target is an ordinary readable file.
    EXPECT_FALSE(projectfile::read(link, text, problem, missing));
    // Checked on the target itself, since a write that followed the link would show up here.
    EXPECT_EQ(slurp(elsewhere), "b = 1\n");
}

}  // namespace
