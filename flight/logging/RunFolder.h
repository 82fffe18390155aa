// A folder of the project, opened once and reached only through its descriptor from then on.
//
// The program runs as root in a directory others may write to. The project directory itself is
// the one the user named and may lie behind links; everything inside it is reached relative to
// its descriptor and never through a link: a link, a FIFO or a device planted at one of the
// program's names is refused, never followed and never waited on. A folder swapped for a link
// after it was opened changes nothing, since the descriptor still names the folder first found.
//
// Folders are shared: every stream, reader and writer asking for the same folder path while one
// of them holds it gets the same descriptor, and a folder whose parent is held is opened
// relative to the parent, so `output/` below a held project directory is never a link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// How a read of one of the program's own files went.
enum class ProjectFileRead { Read, Missing, Link, NotRegular, TooLarge, Failed };

class RunFolder {
  public:
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // The folder at `path` (a '/' is added when it lacks one): the one already held, else
    // opened below its held parent without following a link, else opened as named. nullptr
    // with errno (ELOOP for a link, ENOTDIR for anything else that is not a folder).
    static std::shared_ptr<RunFolder> of(const std::string& path);

    // The folder of the file at `path` (its part up to the last '/', "./" without one), as
    // of() finds it, and the file's name in it.
    static std::shared_ptr<RunFolder> ofFile(const std::string& path, std::string& name);

    // Makes the folder `name` inside this one when it is missing; true when one is there
    // (a link there is not a folder, and RunFolder::of refuses it).
    bool makeFolder(const std::string& name) const;

    int descriptor() const { return fd; }
    // As it was asked for, ending in '/': for messages and the virtual board's faults.
    const std::string& path() const { return folderPath; }
    std::string pathOf(const std::string& name) const { return folderPath + name; }

    // Opens the regular file `name` with `flags` (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are
    // added): -1 with ELOOP for a link, ENXIO for a FIFO, device or socket, EISDIR for a
    // folder, else the kernel's errno.
    int openFile(const std::string& name, int flags, mode_t mode = 0) const;
    // Anything at the name, a dangling link included; false with errno when nothing is.
    bool entry(const std::string& name, struct stat& status) const;
    bool remove(const std::string& name) const;
    std::vector<std::string> names() const;

    // Reads the regular file `name` into `text`; a file longer than `limit` bytes gives
    // TooLarge with its first `limit` bytes. On Failed, errno says why.
    ProjectFileRead read(const std::string& name, size_t limit, std::string& text) const;

    // Replaces `name` with `text` as a whole: written to `name` + kNewFileSuffix, made
    // exclusively beside it (whatever stood there from a cut-short write or a plant is removed
    // first, a link as a link), synced, then renamed over `name`, so that a crash at any moment
    // leaves the old file or the new one, never a part, and nothing outside is touched. A
    // folder at `name` is refused (EISDIR). False with errno, and no temporary left, on failure.
    bool replace(const std::string& name, const std::string& text, mode_t mode = 0666) const;
    // The same, for a file that must be new: anything at `name`, a planted file, link or FIFO
    // included, stays as it is and the write fails with EEXIST.
    bool create(const std::string& name, const std::string& text, mode_t mode = 0666) const;

  private:
    RunFolder(int descriptor, std::string path);
    // Writes `text` to the temporary beside `name`, made exclusively; its name, or "" with
    // errno.
    std::string writeTemporary(const std::string& name, const std::string& text, mode_t mode) const;
    // The folder `name` inside this one, never through a link.
    std::shared_ptr<RunFolder> subfolder(const std::string& name) const;

    int fd;
    std::string folderPath;
};

// Why a name was refused, for the one line that says so: "a link", "not a regular file", ...
// or the kernel's words.
std::string refusalReason(int error);

// Reads the file at `path` through its folder, as RunFolder::read does.
ProjectFileRead readProjectFile(const std::string& path, size_t limit, std::string& text);
