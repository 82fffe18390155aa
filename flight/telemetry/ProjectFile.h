// Small files of the project directory that telemetry reads and replaces: the signing state
// and the settings file when a signed ground station changes a setting. Never through a link
// (O_NOFOLLOW), and replaced whole: the new text goes to a new file beside the old one, made
// with O_EXCL, synced, then renamed over it, so a power cut leaves the old file or the new.
#pragma once

#include <string>

namespace projectfile {

// The file's text; false with the reason when it cannot be read (ENOENT in missing).
bool read(const std::string& path, std::string& text, std::string& problem, bool& missing);
// Replaces the file with the text. False with the reason, the old file untouched.
bool replace(const std::string& path, const std::string& text, std::string& problem);
// The settings file's text with key set to value: the line of that key rewritten (its comment
// kept), or one line appended; every other line stays as it was.
std::string withSetting(const std::string& text, const std::string& key, const std::string& value);

}  // namespace projectfile
