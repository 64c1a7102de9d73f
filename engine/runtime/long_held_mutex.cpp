#include "runtime/long_held_mutex.h"

#include <unistd.h>

#include <stdexcept>

namespace ravek {

void LongHeldMutex::lock() {
    const pid_t self = getpid();
    if (!mutex_.try_lock()) {
        // A holder of another process is a thread of the parent this process
        // was forked from: it will never let go here.
        const pid_t holder = holder_.load();
        if (holder != 0 && holder != self) throw std::runtime_error(held_at_fork_);
        mutex_.lock();
    }
    holder_.store(self);
}

void LongHeldMutex::unlock() {
    holder_.store(0);
    mutex_.unlock();
}

}  // namespace ravek
