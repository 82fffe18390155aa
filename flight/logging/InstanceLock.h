// One program per project directory: two starts on the same directory would take the same run
// number and write into each other's logs. The lock is the kernel's advisory lock on the
// directory itself, so it needs no file of its own, works on a read-only directory, and goes
// with the process however it ends.
#pragma once

#include <sys/types.h>

#include <string>

class InstanceLock {
  public:
    enum class Outcome {
        Held,         // this object holds the directory
        Busy,         // another start holds it; one line on standard error named it
        Unavailable,  // the directory cannot be locked; one line on standard error said why
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on the directory without waiting.
    Outcome acquire(const std::string& directory);
    void release();

  private:
    int fd = -1;
};
