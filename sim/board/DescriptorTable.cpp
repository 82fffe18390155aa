/*
 * Keeps two maps keyed by descriptor number under one mutex: the board's descriptors and the paths
 * of noted real files. find() copies an entry out, so changing the copy does not change the table;
 * a later change of position or I2C address goes through advance() or selectI2cAddress(), which
 * ignore a number the table does not hold.
 */
#include "sim/board/DescriptorTable.h"

#include <fcntl.h>
#include <unistd.h>

namespace sim {

int DescriptorTable::add(Descriptor descriptor) {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex);
    descriptors[fd] = std::move(descriptor);
    return fd;
}

bool DescriptorTable::find(int fd, Descriptor& out) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = descriptors.find(fd);
    if (it == descriptors.end()) {
        return false;
    }
    out = it->second;
    return true;
}

bool DescriptorTable::remove(int fd, std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = descriptors.find(fd);
        if (it == descriptors.end()) {
            return false;
        }
        path = std::move(it->second.path);
        // Erased before the close: once closed, the number can be given out again by another
        // thread's add(), and a late erase would delete that new entry.
        descriptors.erase(it);
    }
    ::close(fd);
    return true;
}

void DescriptorTable::selectI2cAddress(int fd, int address) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = descriptors.find(fd);
    if (it != descriptors.end()) {
        it->second.i2cAddress = address;
    }
}

void DescriptorTable::advance(int fd, off_t by) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = descriptors.find(fd);
    if (it != descriptors.end()) {
        it->second.position += by;
    }
}

void DescriptorTable::addRealFile(int fd, std::string path) {
    std::lock_guard<std::mutex> lock(mutex);
    realFiles[fd] = std::move(path);
}

bool DescriptorTable::realFile(int fd, std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = realFiles.find(fd);
    if (it == realFiles.end()) {
        return false;
    }
    path = it->second;
    return true;
}

// Drops only the noted path; unlike remove(), it leaves the descriptor open.
void DescriptorTable::removeRealFile(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    realFiles.erase(fd);
}

}  // namespace sim
