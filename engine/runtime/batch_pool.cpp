/*
 * Calls a function once for each index in [0, n_items), either in order on the calling thread or
 * on threads that claim indices one at a time from a shared atomic counter. The caller counts each
 * worker into a StopLatch before starting it and waits on the latch. It then joins every started
 * thread, rethrows the first recorded exception, and only then reports a stop. FirstError holds
 * that exception, from an item or a failed start, and its flag tells workers to stop claiming.
 */
#include "runtime/batch_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "core/stop.h"
#include "runtime/threadpool.h"

namespace ravek {

namespace {

// The first exception of any worker, and the signal for the others to stop
// claiming items.
class FirstError {
public:
    void keep(std::exception_ptr e) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first exception is kept, but the flag is set on every call, so workers can poll
        // failed() without taking the lock.
        if (!error_) error_ = std::move(e);
        failed_.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

std::thread start_standard_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

int32_t batch_worker_count(int32_t n_items, int32_t n_threads, int32_t hardware_threads) {
    const int32_t hardware = std::max(hardware_threads, 1);
    // With 8 hardware threads, n_threads 0 gives 8, 3 gives 3 and 16 gives 8. A hardware count of
    // 0 counts as 1.
    const int32_t wanted = n_threads >= 1 ? std::min(n_threads, hardware) : hardware;
    return std::min(n_items, wanted);
}

void run_batch(int32_t n_items, int32_t n_threads, const BatchItemFn& item) {
    run_batch_on(n_items, batch_worker_count(n_items, n_threads, hardware_threads()), item,
                 &start_standard_thread);
}

void run_batch_on(int32_t n_items, int32_t n_workers, const BatchItemFn& item, const BatchThreadStarter& start) {
    if (n_workers <= 1) {
        for (int32_t i = 0; i < n_items; ++i) {
            poll_stop();
            item(i);
        }
        return;
    }
    std::atomic<int32_t> next_index{0};
    FirstError error;
    StopLatch running;
    const StopState* call = current_stop_state();
    auto work = [&] {
        struct Finished {
            StopLatch& latch;
            ~Finished() { latch.count_down(); }
        } finished{running};
        const StopInherit works_for(call);
        try {
            // With 3 items and 2 workers, claims 0, 1 and 2 each go to exactly one worker, and
            // claims 3 and 4 end both loops.
            for (int32_t i = next_index.fetch_add(1); i < n_items && !error.failed(); i = next_index.fetch_add(1)) {
                poll_stop();
                item(i);
            }
        } catch (...) {
            error.keep(std::current_exception());
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<size_t>(n_workers));
        for (int32_t k = 0; k < n_workers; ++k) {
            // The worker is counted before it starts, so the latch cannot reach zero while a
            // thread is unaccounted for; a start that throws takes its count back.
            running.add();
            try {
                threads.push_back(start(work));
            } catch (...) {
                running.count_down();
                throw;
            }
        }
    } catch (...) {
        // The threads already started stop at their next claim; they are
        // joined before the failure is reported.
        error.keep(std::current_exception());
    }
    // The calling thread claims no item: it waits, checking for a stop.
    running.wait();
    for (std::thread& t : threads) t.join();
    error.rethrow();
    throw_if_stopped();
}

}  // namespace ravek
