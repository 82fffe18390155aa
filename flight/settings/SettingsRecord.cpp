/*
 * Writes a text record of the settings in force for a run, then adds later changes to its end.
 * writeSettingsRecord creates the file and keeps its folder and name; appendSettingChange reopens
 * it through them for each change, so no descriptor stays open between calls. A record that cannot
 * be made is skipped without a report.
 */
#include "flight/settings/SettingsRecord.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "flight/logging/RunFileLayout.h"
#include "flight/logging/RunFolder.h"
#include "flight/settings/Settings.h"
#include "platform/Platform.h"

namespace {

// Held through a whole append, so that lines from two threads cannot mix.
std::mutex recordLock;
// The output folder the record was made in, and its name there; none: no record this run.
std::shared_ptr<RunFolder> recordFolder;
std::string recordName;

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    // One write may take only part of the text: if 60 of 100 bytes go, the next pass sends 40 from
    // offset 60.
    while (written < text.size()) {
        const ssize_t n = platform::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void writeSettingsRecord(const std::string& projectDir, int run) {
    struct stat status {};
    if (platform::lstat((projectDir + kSettingsFileName).c_str(), &status) != 0) {
        return;
    }
    const std::string path =
        projectDir + kOutputFolderName + "/" + runFileName(kSettingsRecordFile, run);
    // Through the run's output folder, never a link planted at it or at the record's name.
    std::string name;
    std::shared_ptr<RunFolder> folder = RunFolder::ofFile(path, name);
    // O_EXCL makes the open fail when the name exists, so an earlier record is not overwritten.
    const int fd =
        folder != nullptr ? folder->openFile(name, O_WRONLY | O_CREAT | O_EXCL, 0644) : -1;
    if (fd < 0) {
        return;
    }
    std::string text = "# the settings in force as run " + std::to_string(run) + " started\n";
    for (const SettingInForce& setting : settingsInForce()) {
        text += setting.key + " = " + setting.text + "\n";
    }
    const bool written = writeAll(fd, text);
    platform::close(fd);
    std::lock_guard<std::mutex> lock(recordLock);
    // After an incomplete write the folder is dropped, which turns later appends into no-ops.
    recordFolder = written ? std::move(folder) : nullptr;
    recordName = name;
}

void appendSettingChange(const std::string& key, const std::string& value, uint64_t unixMicros) {
    std::lock_guard<std::mutex> lock(recordLock);
    if (recordFolder == nullptr) {
        return;
    }
    const int fd = recordFolder->openFile(recordName, O_WRONLY | O_APPEND);
    if (fd < 0) {
        return;
    }
    // The division drops the fraction: 1500000 becomes 1, printed as 1970-01-01T00:00:01Z.
    const time_t seconds = static_cast<time_t>(unixMicros / 1000000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    writeAll(fd, key + " = " + value + "    # changed in flight at " + when +
                     " by a signed ground station\n");
    platform::close(fd);
}
