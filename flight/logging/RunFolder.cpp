/*
 * Works on files through folder descriptors that stay open, so a name is looked up in the folder
 * found first even when its path later leads elsewhere. RunFolder::of shares one object per path
 * through a map of weak pointers, and goes through the parent folder when someone holds it. Reads
 * go through openFile, which accepts regular files only, while replace and create first write the
 * whole text to a temporary file and then rename or link it into place. Failures leave their
 * reason in errno, so cleanup calls are placed between saving and restoring it.
 */
#include "flight/logging/RunFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "flight/logging/RunFileLayout.h"
#include "platform/Platform.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t kFolderMode = 0777;

std::mutex heldMutex;
// Folder path -> the folder while someone holds it.
std::map<std::string, std::weak_ptr<RunFolder>>& heldFolders() {
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    // The weak pointers keep no folder open.
    static std::map<std::string, std::weak_ptr<RunFolder>> folders;
    return folders;
}

// Gives "output" and "output/" the same key in the map; an empty path stays empty.
std::string withSlash(const std::string& path) {
    return !path.empty() && path.back() != '/' ? path + '/' : path;
}

// Still the folder found at its path: a folder removed, or replaced by another (a new project
// at the same path, a link swapped in), is found afresh by whoever asks for it next, while
// those that hold the old one keep writing where they began.
bool stillThere(const RunFolder& folder) {
    struct stat held {};
    struct stat named {};
    // A removed folder that is still open has a link count of zero. The path is looked up with
    // links followed, so a folder reached through a link still matches, and device and inode
    // together tell it from a replacement.
    return platform::fstat(folder.descriptor(), &held) == 0 && held.st_nlink > 0 &&
           platform::fstatat(AT_FDCWD, folder.path().c_str(), &named, 0) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The caller must own heldMutex, since this may erase an entry. Expired and outdated entries are
// dropped here, when their path is next asked for.
std::shared_ptr<RunFolder> held(const std::string& path) {
    auto& folders = heldFolders();
    auto it = folders.find(path);
    if (it == folders.end()) {
        return nullptr;
    }
    std::shared_ptr<RunFolder> folder = it->second.lock();
    if (folder == nullptr || !stillThere(*folder)) {
        folders.erase(it);
        return nullptr;
    }
    return folder;
}

// A write may take only part of the text: if 6 of 10 bytes go out, the next call offers the 4 from
// offset 6. A return of 0 sets no errno, so ENOSPC is filled in for the caller.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = platform::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

RunFolder::RunFolder(int descriptor, std::string path)
    : fd(descriptor), folderPath(std::move(path)) {}

// Runs when the last shared pointer goes, so a descriptor from descriptor() must not be used
// beyond its holder's life.
RunFolder::~RunFolder() {
    platform::close(fd);
}

std::shared_ptr<RunFolder> RunFolder::of(const std::string& path) {
    const std::string key = withSlash(path);
    std::shared_ptr<RunFolder> parent;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        if (std::shared_ptr<RunFolder> folder = held(key)) {
            return folder;
        }
        // For "a/output/" (9 characters) the search starts at index 7 and finds the slash at 1,
        // giving parent "a/" and a name of 9 - 1 - 2 = 6 characters, "output". The key "/" has no
        // parent.
        const size_t slash = key.size() > 1 ? key.rfind('/', key.size() - 2) : std::string::npos;
        if (slash != std::string::npos) {
            parent = held(key.substr(0, slash + 1));
            name = key.substr(slash + 1, key.size() - slash - 2);
        }
    }
    std::shared_ptr<RunFolder> folder;
    // Through a held parent the last step refuses links, so a caller that wants this must keep the
    // parent alive. Empty and dot names are opened by path instead.
    if (parent != nullptr && !name.empty() && name != "." && name != "..") {
        folder = parent->subfolder(name);
    } else {
        // The folder the user named: links on the way to it are the user's choice.
        const int fd = platform::open(key.c_str(), kFolderFlags, 0);
        if (fd >= 0) {
            folder.reset(new RunFolder(fd, key));
        }
    }
    if (folder != nullptr) {
        std::lock_guard<std::mutex> lock(heldMutex);
        // The lock was free during the open, so another thread may have entered the same folder.
        // Its object wins and this one closes itself.
        if (std::shared_ptr<RunFolder> raced = held(key)) {
            return raced;
        }
        heldFolders()[key] = folder;
    }
    return folder;
}

// Splits at the last slash: "logs/a.txt" gives "logs/" and "a.txt", and a bare name belongs to
// "./". The name is set even when the folder does not open.
std::shared_ptr<RunFolder> RunFolder::ofFile(const std::string& path, std::string& name) {
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return RunFolder::of(slash == std::string::npos ? "./" : path.substr(0, slash + 1));
}

// Anything already at the name counts as success; only opening it shows whether it is a folder.
bool RunFolder::makeFolder(const std::string& name) const {
    return platform::mkdirat(fd, name.c_str(), kFolderMode) == 0 || errno == EEXIST;
}

std::shared_ptr<RunFolder> RunFolder::subfolder(const std::string& name) const {
    const int sub = platform::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW, 0);
    if (sub < 0) {
        // With O_DIRECTORY a link is ENOTDIR like a file; the line should say which.
        struct stat status {};
        if (errno == ENOTDIR && entry(name, status) && S_ISLNK(status.st_mode)) {
            errno = ELOOP;
        }
        return nullptr;
    }
    // The path is spelled like the key in of(): "a/" and "output" make "a/output/".
    return std::shared_ptr<RunFolder>(new RunFolder(sub, folderPath + name + '/'));
}

int RunFolder::openFile(const std::string& name, int flags, mode_t mode) const {
    const int file =
        platform::openat(fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (file < 0) {
        return -1;
    }
    // The type is checked on the open descriptor, so the file checked is the file used. A FIFO
    // opens at once for reading and is turned away here; for writing without a reader the open
    // itself already gives ENXIO.
    struct stat status {};
    int error = 0;
    if (platform::fstat(file, &status) != 0) {
        error = errno;
    } else if (S_ISDIR(status.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(status.st_mode)) {
        error = ENXIO;
    }
    if (error != 0) {
        platform::close(file);
        // Set after the close, which could overwrite it.
        errno = error;
        return -1;
    }
    return file;
}

// Describes a link itself, not its target. False covers every failure, not just a missing name;
// errno tells them apart.
bool RunFolder::entry(const std::string& name, struct stat& status) const {
    return platform::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool RunFolder::remove(const std::string& name) const {
    return platform::unlinkat(fd, name.c_str(), 0) == 0;
}

std::vector<std::string> RunFolder::names() const {
    return platform::list_directory_at(fd);
}

// Text holds at most `limit` bytes, and a file of exactly that size still counts as Read. With a
// limit of 5000, two full chunks make 8192 bytes, which are cut to 5000 and reported as TooLarge.
// After a failed read, text keeps what came before it.
ProjectFileRead RunFolder::read(const std::string& name, size_t limit, std::string& text) const {
    text.clear();
    const int file = openFile(name, O_RDONLY);
    if (file < 0) {
        return errno == ENOENT                     ? ProjectFileRead::Missing
               : errno == ELOOP                    ? ProjectFileRead::Link
               : errno == ENXIO || errno == EISDIR ? ProjectFileRead::NotRegular
                                                   : ProjectFileRead::Failed;
    }
    ProjectFileRead result = ProjectFileRead::Read;
    char chunk[4096];
    for (;;) {
        const ssize_t n = platform::read(file, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            result = n < 0 ? ProjectFileRead::Failed : ProjectFileRead::Read;
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
        if (text.size() > limit) {
            text.resize(limit);
            result = ProjectFileRead::TooLarge;
            break;
        }
    }
    const int error = errno;
    platform::close(file);
    errno = error;
    return result;
}

// Returns the temporary file's name, or an empty string with errno set and no half-written file
// kept.
std::string RunFolder::writeTemporary(const std::string& name, const std::string& text,
                                      mode_t mode) const {
    const std::string fresh = name + kNewFileSuffix;
    // unlinkat removes a link itself, never what it points at; a folder there stays, and the
    // exclusive create below then fails on it.
    platform::unlinkat(fd, fresh.c_str(), 0);
    const int file = platform::openat(
        fd, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (file < 0) {
        return std::string();
    }
    // Synced before the caller gives the file its final name, so that name does not lead to
    // contents still waiting for the disk.
    bool stored = writeAll(file, text) && platform::fsync(file) == 0;
    int error = errno;
    // A close error counts only when all went well before; otherwise the first error is the one
    // reported.
    if (platform::close(file) != 0 && stored) {
        stored = false;
        error = errno;
    }
    if (!stored) {
        platform::unlinkat(fd, fresh.c_str(), 0);
        errno = error;
        return std::string();
    }
    return fresh;
}

// The rename stays within one folder, so readers see either the old file or the new one. A link at
// the name is itself replaced and its target left alone.
bool RunFolder::replace(const std::string& name, const std::string& text, mode_t mode) const {
    struct stat target {};
    if (entry(name, target) && S_ISDIR(target.st_mode)) {
        errno = EISDIR;
        return false;
    }
    const std::string fresh = writeTemporary(name, text, mode);
    if (fresh.empty()) {
        return false;
    }
    if (platform::renameat(fd, fresh.c_str(), fd, name.c_str()) != 0) {
        const int error = errno;
        platform::unlinkat(fd, fresh.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

// The early check only saves writing a file in vain; linkat decides. The temporary name goes in
// either case, and on success the file lives on under its final name.
bool RunFolder::create(const std::string& name, const std::string& text, mode_t mode) const {
    struct stat target {};
    if (entry(name, target)) {
        errno = EEXIST;
        return false;
    }
    const std::string fresh = writeTemporary(name, text, mode);
    if (fresh.empty()) {
        return false;
    }
    // linkat fails on anything that came to stand at the name meanwhile.
    const bool placed = platform::linkat(fd, fresh.c_str(), fd, name.c_str(), 0) == 0;
    const int error = errno;
    platform::unlinkat(fd, fresh.c_str(), 0);
    errno = error;
    return placed;
}

// The named cases are codes openFile and subfolder give a narrower meaning; strerror would speak
// of too many link levels for ELOOP, or of a missing device for ENXIO.
std::string refusalReason(int error) {
    switch (error) {
        case ELOOP:
            return "a link, which is never followed";
        case ENXIO:
            return "not a regular file";
        case ENOTDIR:
            return "not a folder";
        case EISDIR:
            return "a folder, not a file";
        default:
            return std::strerror(error);
    }
}

ProjectFileRead readProjectFile(const std::string& path, size_t limit, std::string& text) {
    text.clear();
    std::string name;
    std::shared_ptr<RunFolder> folder = RunFolder::ofFile(path, name);
    if (folder == nullptr) {
        // These codes concern the folder, so Link also stands for a path that runs through
        // something that is no folder.
        return errno == ENOENT                      ? ProjectFileRead::Missing
               : errno == ELOOP || errno == ENOTDIR ? ProjectFileRead::Link
                                                    : ProjectFileRead::Failed;
    }
    return folder->read(name, limit, text);
}
