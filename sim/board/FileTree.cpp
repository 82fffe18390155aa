/*
 * Keeps the served files in one flat map by full path; folders are not stored but worked out from
 * the paths when listed. Nodes are shared, so one that find() returned stays usable after remove()
 * or after add() has replaced it.
 */
#include "sim/board/FileTree.h"

#include <set>

#include "drivers/common/BoardMap.h"

namespace sim {

bool FileTree::claims(const std::string& path) {
    // The kernel's table of file locks: the locks a program takes on real folders are real.
    if (path == BoardMap::kLockTable) {
        return false;
    }
    // rfind() from position 0 can match only at the start. The final slash keeps a path such as
    // "/device" out, which is why the bare folder names are compared separately.
    return path.rfind("/dev/", 0) == 0 || path.rfind("/sys/", 0) == 0 ||
           path.rfind("/proc/", 0) == 0 || path == "/dev" || path == "/sys" || path == "/proc";
}

void FileTree::add(const std::string& path, std::shared_ptr<FileNode> node) {
    std::lock_guard<std::mutex> lock(mutex);
    files[path] = std::move(node);
}

std::shared_ptr<TextFile> FileTree::addText(const std::string& path, std::string text,
                                            bool writable) {
    auto node = std::make_shared<TextFile>(std::move(text), writable);
    // add() takes the mutex itself, so it must not be held here. The returned pointer is the same
    // node the tree serves, so setText() on it changes what readers see.
    add(path, node);
    return node;
}

void FileTree::remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    files.erase(path);
}

std::shared_ptr<FileNode> FileTree::find(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = files.find(path);
    return it == files.end() ? nullptr : it->second;
}

std::vector<std::string> FileTree::paths() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& entry : files) {
        out.push_back(entry.first);
    }
    return out;
}

std::vector<std::string> FileTree::list(std::string folder) const {
    // The closing slash stops "/sys/a" from also listing what lies below "/sys/ab".
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    std::set<std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [name, node] : files) {
        if (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0) {
            std::string rest = name.substr(folder.size());
            // Below "/sys/", the files "/sys/class/x" and "/sys/class/y" both give "class", which
            // the set keeps once. With no further slash, find() returns npos and the whole rest is
            // the name.
            names.insert(rest.substr(0, rest.find('/')));
        }
    }
    return {names.begin(), names.end()};
}

std::string FileTree::content(FileNode& node) {
    std::string text;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = node.read(chunk, sizeof chunk, offset);
        // An error ends the loop just as the end of file does, and the text read so far is
        // returned. A node has to reach 0 or an error at some offset, or the loop does not finish.
        if (n <= 0) {
            return text;
        }
        text.append(chunk, static_cast<size_t>(n));
        offset += n;
    }
}

}  // namespace sim
