// The files the board serves under /dev/, /sys/ and /proc/, by path. Every other path
// belongs to the real kernel.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/FileNode.h"

namespace sim {

class FileTree {
  public:
    // True for the paths the board answers for, whether or not it has them.
    static bool claims(const std::string& path);

    void add(const std::string& path, std::shared_ptr<FileNode> node);
    std::shared_ptr<TextFile> addText(const std::string& path, std::string text,
                                      bool writable = false);
    void remove(const std::string& path);
    std::shared_ptr<FileNode> find(const std::string& path) const;
    // The names directly below the folder: files and the folders that lead to files.
    std::vector<std::string> list(std::string folder) const;
    // Every file's path, in order.
    std::vector<std::string> paths() const;

    // Everything a node reads from offset 0 on.
    static std::string content(FileNode& node);

  private:
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<FileNode>> files;
};

}  // namespace sim
