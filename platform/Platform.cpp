#include "Platform.h"

#include <atomic>
#include <cerrno>

#include "LibcBackend.h"

namespace platform {

namespace {
std::atomic<Backend*> installed{nullptr};
}  // namespace

off_t Backend::lseek(int, off_t, int) {
    errno = ESPIPE;
    return -1;
}

int Backend::ftruncate(int, off_t) {
    errno = EINVAL;
    return -1;
}

Backend& libc() {
    static LibcBackend instance;
    return instance;
}

Backend& backend() {
    Backend* current = installed.load(std::memory_order_acquire);
    return current != nullptr ? *current : libc();
}

Backend* install(Backend* replacement) {
    Backend* previous = installed.exchange(replacement, std::memory_order_acq_rel);
    return previous != nullptr ? previous : &libc();
}

}  // namespace platform
