// Stopping a call part-way: one stop state per call, seen by every thread
// that works for the call, and polled by the engine's long loops.
//
// An entry point makes a StopState for its call and installs it on its thread
// with a StopScope; the thread pool, the batch driver and game play hand it on
// to the threads that work for the call. The long loops (search nodes, trial
// moves, batch items, games, training steps) call poll_stop(): an atomic load
// on any thread, and on the call's own thread also, at most every
// kStopCheckInterval, the state's check (for the Python module: a pending
// Ctrl-C). Once a stop is asked for, every poll throws CallStopped (or the
// exception of the state that stopped, see StopLink), which unwinds to the
// entry point; the calling thread, waiting for its workers,
// goes on checking (wait_checking_stop, StopLatch) so that it notices the
// request while it does no work itself.
//
// Everything a loop leaves on the way out by CallStopped must be exception
// safe as for any other exception: caches stored only when complete, claims
// handed back, files written whole or not at all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace ravek {

// What poll_stop() throws once the call it works for is to stop.
class CallStopped : public std::exception {
public:
    const char* what() const noexcept override { return "call stopped"; }
};

// How often the calling thread runs its call's check while the call works.
constexpr std::chrono::milliseconds kStopCheckInterval{50};

class StopState {
public:
    // Asked on the call's own thread: true when the call should stop. It must
    // not throw (a throw counts as true).
    using Check = std::function<bool()>;

    // A call's state; without a check only request() stops it.
    explicit StopState(Check check = {});
    // A state within the call of `parent` (may be null) that also stops once
    // `*also` is set (may be null): a rollout's cancel flag, say. Stopping the
    // parent stops it too. A stop by the flag throws what raise() throws (when
    // given) instead of CallStopped.
    StopState(const StopState* parent, const std::atomic<bool>* also, void (*raise)() = nullptr);

    StopState(const StopState&) = delete;
    StopState& operator=(const StopState&) = delete;

    // Asks every thread of the call to stop at its next poll; any thread.
    void request() const noexcept { requested_.store(true, std::memory_order_relaxed); }
    // This state, its extra flag or any state it lies within was stopped.
    bool stopped() const noexcept;
    // Throws when stopped(): the exception of the innermost state that was.
    void throw_if_stopped() const;
    // The outermost state of the call, which holds the check.
    const StopState& root() const noexcept;

    bool has_check() const noexcept { return static_cast<bool>(check_); }
    // For the call's own thread only: runs the check when one is due and
    // requests the stop when it says so.
    void check_if_due() const noexcept;

private:
    mutable std::atomic<bool> requested_{false};
    const std::atomic<bool>* also_ = nullptr;
    void (*raise_)() = nullptr;
    const StopState* parent_ = nullptr;
    Check check_;
    mutable int64_t next_check_ns_ = 0;  // the owning thread's only
};

namespace stop_detail {

struct Context {
    const StopState* state = nullptr;
    bool owner = false;  // the thread that installed the call's outermost state
};

extern thread_local Context current;

void poll(const Context& c);
bool requested(const Context& c);

}  // namespace stop_detail

// Throws CallStopped when the call the calling thread works for is to stop;
// on the call's own thread it also runs the call's check when one is due.
// Costs a thread-local load when no call is installed. Never call it inside a
// network evaluation or move generation.
inline void poll_stop() {
    const stop_detail::Context& c = stop_detail::current;
    if (c.state != nullptr) stop_detail::poll(c);
}

// poll_stop() for code that must not let an exception through: true once
// the call is to stop; the code then returns, and its caller throws with
// throw_if_stopped().
inline bool stop_requested() {
    const stop_detail::Context& c = stop_detail::current;
    return c.state != nullptr && stop_detail::requested(c);
}

// The state of the call the calling thread works for (null: none), for
// handing on to threads that work for it.
inline const StopState* current_stop_state() { return stop_detail::current.state; }

// Installs `state` as the calling thread's call, the thread as its owner,
// while it lives; the thread's previous call comes back afterwards.
class StopScope {
public:
    explicit StopScope(const StopState& state);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    stop_detail::Context saved_;
};

// Makes the calling thread work for `state` (null: for no call) while it
// lives, as a helper of the call's own thread; on the call's own thread (one
// running a task it queued) the thread stays the owner.
class StopInherit {
public:
    explicit StopInherit(const StopState* state);
    ~StopInherit();
    StopInherit(const StopInherit&) = delete;
    StopInherit& operator=(const StopInherit&) = delete;

private:
    stop_detail::Context saved_;
};

// A state within the calling thread's call that also stops when `*also` is
// set (throwing what raise() throws, when given), installed while it lives;
// the thread keeps its ownership. With a null flag it installs nothing.
class StopLink {
public:
    StopLink(const std::atomic<bool>* also, void (*raise)());
    ~StopLink();
    StopLink(const StopLink&) = delete;
    StopLink& operator=(const StopLink&) = delete;

private:
    StopState state_;
    stop_detail::Context saved_;
    bool installed_;
};

// For a thread about to wait for the other threads of its call: true when it
// should wake now and then for wait_step (it owns a call that has a check).
bool stop_wait_needs_steps();
// One step of such a wait: runs the call's check when due; when it says
// stop, the call's threads are asked to stop. Never throws.
void stop_wait_step();

// Waits on `cv` (with `lock` held) until done() holds; meanwhile the owner of
// a call keeps checking for a stop (without holding `lock`) and passes a
// request on to the call's threads. Never throws CallStopped.
template <class Done>
void wait_checking_stop(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Done done) {
    if (!stop_wait_needs_steps()) {
        cv.wait(lock, done);
        return;
    }
    while (!cv.wait_for(lock, kStopCheckInterval, done)) {
        lock.unlock();
        stop_wait_step();
        lock.lock();
    }
}

// Counts the threads a call started that still work for it, so that the
// calling thread can wait for them while it keeps checking for a stop.
class StopLatch {
public:
    void add() noexcept;
    void count_down() noexcept;
    // Returns once every added thread has counted down.
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    int32_t pending_ = 0;
};

// Throws when the calling thread's call was stopped, without running any
// check (for a thread that has just waited for its workers).
inline void throw_if_stopped() {
    if (const StopState* s = current_stop_state()) s->throw_if_stopped();
}

}  // namespace ravek
