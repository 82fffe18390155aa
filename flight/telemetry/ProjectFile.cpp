/*
 * Reads and replaces small project files through the run folder's functions, turning their
 * failures into words for the user, and edits settings text in memory. To change a setting, a
 * caller reads the text, passes it through withSetting and hands the result to replace;
 * withSetting itself touches no file.
 */
#include "flight/telemetry/ProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "flight/logging/RunFolder.h"

namespace projectfile {

namespace {
constexpr size_t kLargestFile = 1 << 20;
constexpr mode_t kFileMode = 0644;

// The carriage return is among the trimmed characters so that a key is also found in a file with
// CR LF line ends.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}
}  // namespace

bool read(const std::string& path, std::string& text, std::string& problem, bool& missing) {
    // By the run folder's rule: through the project directory, never a link, never waiting.
    std::string whole;
    const ProjectFileRead result = readProjectFile(path, kLargestFile, whole);
    // Set for every outcome, so a caller can take a missing file as empty text and still stop at
    // other failures.
    missing = result == ProjectFileRead::Missing;
    switch (result) {
        case ProjectFileRead::Read:
        case ProjectFileRead::TooLarge:  // the first part, as before
            text = whole;
            return true;
        case ProjectFileRead::Link:
            problem = "is a link";
            return false;
        case ProjectFileRead::NotRegular:
            problem = "is not a regular file";
            return false;
        case ProjectFileRead::Missing:
        case ProjectFileRead::Failed:
            break;
    }
    // A missing file gets its fixed reason; for other failures errno must still be the one
    // readProjectFile left.
    problem = std::strerror(missing ? ENOENT : errno);
    return false;
}

bool replace(const std::string& path, const std::string& text, std::string& problem) {
    std::string name;
    const std::shared_ptr<RunFolder> folder = RunFolder::ofFile(path, name);
    struct stat status {};
    // Refuses an existing entry such as a directory or a link before anything is written. When
    // entry reports nothing, the replacement goes ahead, so a new file can be made.
    if (folder != nullptr && folder->entry(name, status) && !S_ISREG(status.st_mode)) {
        problem = "is not a regular file";
        return false;
    }
    if (folder == nullptr || !folder->replace(name, text, kFileMode)) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

// With value 10, "rate = 5 # slow" becomes "rate = 10    # slow". Only the first line with the key
// is rewritten; empty text gives just the new line.
std::string withSetting(const std::string& text, const std::string& key, const std::string& value) {
    std::istringstream in(text);
    std::string out;
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        // Only the part before '#' is searched, so a setting that is commented out does not count
        // as found. Without a '#', substr takes the whole line.
        const std::string body = line.substr(0, hash);
        const size_t equals = body.find('=');
        if (!found && equals != std::string::npos && trimmed(body.substr(0, equals)) == key) {
            found = true;
            line =
                key + " = " + value + (hash != std::string::npos ? "    " + line.substr(hash) : "");
        }
        // Each line gets a line end, the last one too, so an appended setting starts on a line of
        // its own.
        out += line + "\n";
    }
    if (!found) {
        out += key + " = " + value + "\n";
    }
    return out;
}

}  // namespace projectfile
