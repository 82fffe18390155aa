// The descriptors the board has handed out, each with what it reaches, and the real files
// opened while a fault on real paths is in force (by path, so a write meets the fault its
// file's path has then). A new kind of board descriptor gets a Kind of its own here and its
// calls in VirtualBoard's routing.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/board/FileNode.h"
#include "sim/board/SpiDevice.h"

namespace sim {

class DescriptorTable {
  public:
    enum class Kind { Spi, I2c, File, Mem };

    struct Descriptor {
        Kind kind = Kind::File;
        std::string path;
        std::shared_ptr<SpiDevice> spi;
        std::shared_ptr<FileNode> node;
        int flags = 0;
        off_t position = 0;
        int i2cAddress = -1;  // none selected yet
    };

    // A real descriptor number (of /dev/null), so that the board's and real descriptors never
    // collide; -1 with errno when none is to be had.
    int add(Descriptor descriptor);
    bool find(int fd, Descriptor& out) const;
    // False when the descriptor is not the board's; else it is closed and its path given.
    bool remove(int fd, std::string& path);
    void selectI2cAddress(int fd, int address);
    void advance(int fd, off_t by);

    void addRealFile(int fd, std::string path);
    bool realFile(int fd, std::string& path) const;
    void removeRealFile(int fd);

  private:
    mutable std::mutex mutex;
    std::map<int, Descriptor> descriptors;
    std::map<int, std::string> realFiles;
};

}  // namespace sim
