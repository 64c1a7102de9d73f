// A mutex held for long stretches (a whole rollout, a whole database build),
// safe to meet in a forked child: a process forked while another thread held
// it has no thread that will ever let it go, so there lock() refuses at once
// with std::runtime_error instead of waiting for ever. Within one process it
// is a plain mutex.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>

namespace ravek {

class LongHeldMutex {
public:
    // `held_at_fork` is the message of the refusal in a forked child.
    explicit LongHeldMutex(const char* held_at_fork) : held_at_fork_(held_at_fork) {}
    LongHeldMutex(const LongHeldMutex&) = delete;
    LongHeldMutex& operator=(const LongHeldMutex&) = delete;

    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::atomic<pid_t> holder_{0};  // the holding process, 0 while free
    const char* held_at_fork_;
};

}  // namespace ravek
