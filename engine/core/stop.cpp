/*
 * Implements stop states: each keeps its own requested flag and an optional extra flag, and
 * answers stopped() or throws by walking its parent chain. Only the root's check runs, on the
 * owning thread, at most once per interval, and a throwing check counts as a stop. The scope
 * classes save the thread-local context when built and restore it when destroyed, so they must end
 * in reverse order. An owner waiting for workers runs the check between bounded waits.
 */
#include "core/stop.h"

#include <time.h>

namespace ravek {

namespace {

// The coarse monotonic clock: a few nanoseconds to read, millisecond
// resolution, plenty for checks some 50 ms apart.
int64_t coarse_now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The 50 ms interval gives 50000000 here.
constexpr int64_t kCheckIntervalNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(kStopCheckInterval).count();

}  // namespace

namespace stop_detail {

thread_local Context current;

void poll(const Context& c) {
    const StopState& s = *c.state;
    // Only the owner runs the root's check, since next_check_ns_ is a plain field that helper
    // threads must not touch; helpers only read the flags.
    if (c.owner) s.root().check_if_due();
    s.throw_if_stopped();
}

bool requested(const Context& c) {
    const StopState& s = *c.state;
    if (c.owner) s.root().check_if_due();
    return s.stopped();
}

}  // namespace stop_detail

StopState::StopState(Check check) : check_(std::move(check)) {
    // Without a check the deadline stays 0, and check_if_due returns at once anyway.
    if (check_) next_check_ns_ = coarse_now_ns() + kCheckIntervalNs;
}

StopState::StopState(const StopState* parent, const std::atomic<bool>* also, void (*raise)())
    : also_(also), raise_(raise), parent_(parent) {}

bool StopState::stopped() const noexcept {
    for (const StopState* s = this; s != nullptr; s = s->parent_) {
        if (s->requested_.load(std::memory_order_relaxed)) return true;
        if (s->also_ != nullptr && s->also_->load(std::memory_order_relaxed)) return true;
    }
    return false;
}

void StopState::throw_if_stopped() const {
    for (const StopState* s = this; s != nullptr; s = s->parent_) {
        // The walk goes outward from this state, so the innermost stopped state decides which
        // exception is thrown.
        if (s->requested_.load(std::memory_order_relaxed)) throw CallStopped();
        if (s->also_ != nullptr && s->also_->load(std::memory_order_relaxed)) {
            if (s->raise_ != nullptr) s->raise_();
            throw CallStopped();
        }
    }
}

const StopState& StopState::root() const noexcept {
    const StopState* s = this;
    while (s->parent_ != nullptr) s = s->parent_;
    return *s;
}

void StopState::check_if_due() const noexcept {
    // Once a stop is requested, the check is never run again.
    if (!check_ || requested_.load(std::memory_order_relaxed)) return;
    const int64_t now = coarse_now_ns();
    if (now < next_check_ns_) return;
    // The next deadline counts from now rather than from the old one, so a late poll cannot set
    // off a burst of catch-up checks.
    next_check_ns_ = now + kCheckIntervalNs;
    bool stop;
    try {
        stop = check_();
    } catch (...) {
        stop = true;
    }
    if (stop) request();
}

StopScope::StopScope(const StopState& state) : saved_(stop_detail::current) {
    stop_detail::current = {&state, true};
}

StopScope::~StopScope() { stop_detail::current = saved_; }

StopInherit::StopInherit(const StopState* state) : saved_(stop_detail::current) {
    // A thread that owns the call (running a task it queued itself) stays
    // its owner, so that it goes on checking while it works.
    const bool owner = saved_.owner && saved_.state != nullptr && state != nullptr &&
                       &saved_.state->root() == &state->root();
    stop_detail::current = {state, owner};
}

StopInherit::~StopInherit() { stop_detail::current = saved_; }

StopLink::StopLink(const std::atomic<bool>* also, void (*raise)())
    : state_(current_stop_state(), also, raise), saved_(stop_detail::current), installed_(also != nullptr) {
    // With a null flag nothing is installed, yet state_ is still built with the current state as
    // its parent.
    if (installed_) stop_detail::current = {&state_, saved_.owner};
}

StopLink::~StopLink() {
    if (installed_) stop_detail::current = saved_;
}

bool stop_wait_needs_steps() {
    const stop_detail::Context& c = stop_detail::current;
    // Helpers and owners of calls without a check wait plainly on the condition variable.
    return c.owner && c.state != nullptr && c.state->root().has_check();
}

void stop_wait_step() {
    if (stop_wait_needs_steps()) stop_detail::current.state->root().check_if_due();
}

void StopLatch::add() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
}

void StopLatch::count_down() noexcept {
    // Signalled under the lock: the waiter may destroy the latch as soon as it
    // sees zero.
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) zero_.notify_all();
}

void StopLatch::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_checking_stop(zero_, lock, [this] { return pending_ == 0; });
}

}  // namespace ravek
