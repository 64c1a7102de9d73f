// The process-wide worker pool and the fork-join calls built on it.
//
// Every parallel call runs a share of its work on the calling thread, then
// waits until every task it handed to the pool has finished. While it waits it
// runs any of its own tasks that no worker has taken yet, so nested calls (a
// parallel search inside a parallel benchmark) always make progress, even when
// every worker is itself waiting. An exception thrown by any participant is
// caught; the call still waits for all of its tasks and then rethrows the first
// exception on the calling thread. Tasks work for the call (core/stop.h) of
// the thread that queued them, and a calling thread that owns its call keeps
// checking for a stop while it waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "core/stop.h"

namespace ravek {

class CompletionRecord;

// The hardware threads this process may use: the CPUs of its affinity mask
// (what taskset or a container's CPU set leaves it), at least 1. Falls back to
// the machine's count where the mask cannot be read.
int32_t hardware_threads();

// Workers for a machine reporting `hardware_threads` threads: that many, and at
// least one.
constexpr int32_t pool_size_for(unsigned hardware_threads) {
    return hardware_threads < 2 ? 1 : static_cast<int32_t>(hardware_threads);
}

class ThreadPool {
public:
    using Task = std::function<void()>;

    // The pool, started on the first call; stopped at process exit after the
    // workers have run every task still queued. A process forked from one that
    // had started the pool gets fresh workers on its first call.
    static ThreadPool& instance();

    // Creates the pool and registers its fork handler without starting any
    // worker. Call it before any other thread can make the first use of the
    // pool (the Python module does so as it loads): a fork while another
    // thread is creating the pool would leave the child waiting on that
    // creation, or using workers that are gone, for ever.
    static void create();

    int32_t n_workers() const { return n_workers_; }

    // Queues `task` (first in, first out) as one of `record`'s tasks and sees
    // that a worker wakes for it. The thread that owns `record` must call
    // record.wait() (or let it go out of scope) before anything the task uses
    // goes away.
    void enqueue(CompletionRecord& record, Task task);

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

private:
    friend class CompletionRecord;
    struct Workers;

    ThreadPool();
    // The pool object, made on the first call, workers not started.
    static ThreadPool& created();
    void start_workers(Workers& w);
    // Takes one of `record`'s tasks that is still queued and runs it on the
    // calling thread; false when none is queued.
    bool run_queued_task_of(CompletionRecord& record);
    static void* worker_main(void* workers);
    static void after_fork_in_child();

    int32_t n_workers_;
    Workers* workers_;
    static ThreadPool* the_pool_;
    // Generations a fork() left behind: never destroyed, since their mutex may
    // be held and their condition variable may count waiters that are gone.
    static Workers* abandoned_;
};

// The bookkeeping of one waiting call: how many of its tasks are unfinished and
// the first exception any participant threw. Lives on the caller's stack; its
// destructor waits for unfinished tasks, so an early exit of the caller can
// never leave a task using a dead stack frame. Direct use:
//
//   CompletionRecord done;
//   for (int k = 1; k < c; ++k) done.enqueue([&, k] { share(k); });
//   done.run([&] { share(0); });
//   done.wait();  // every share has ended; rethrows the first error
//
// Only the owning thread enqueues on a record.
class CompletionRecord {
public:
    CompletionRecord() = default;
    CompletionRecord(const CompletionRecord&) = delete;
    CompletionRecord& operator=(const CompletionRecord&) = delete;
    ~CompletionRecord();

    // Queues `task` on the pool as one of this record's tasks.
    void enqueue(ThreadPool::Task task) { ThreadPool::instance().enqueue(*this, std::move(task)); }

    // Runs the caller's own share; an exception is kept for wait() to rethrow,
    // so the caller always goes on to wait for its tasks.
    template <class F>
    void run(F&& share) noexcept {
        try {
            share();
        } catch (...) {
            keep_exception(std::current_exception());
        }
    }

    // Returns once every task has finished, running still-queued tasks of this
    // record meanwhile; then rethrows the first exception of any participant.
    void wait();

private:
    friend class ThreadPool;

    void add_task();
    void keep_exception(std::exception_ptr e) noexcept;
    // Runs one task of this record and counts it down; the record may be
    // destroyed by its owner as soon as the count reaches zero.
    void run_task(ThreadPool::Task& task) noexcept;
    void finish_task() noexcept;
    void wait_for_tasks();

    std::mutex mutex_;
    std::condition_variable done_;
    int32_t pending_ = 0;  // tasks not yet finished
    std::exception_ptr first_exception_;
    // Tasks still in the pool's queue; only the owner adds, so once it waits
    // this only falls, and zero lets it skip searching the queue.
    std::atomic<int32_t> queued_{0};
    // The call the tasks work for: the owner's, taken when the record is made.
    const StopState* stop_ = current_stop_state();
};

// Calls fn(i) for every i in [0, n) on up to `max_workers` threads, the caller
// included, and returns when every call has returned. With c = min(n,
// max_workers) participants, participant k takes k, k + c, k + 2c, ...; the
// caller is participant 0. n <= 1 or max_workers <= 1 runs everything on the
// caller in index order. fn is copied once and called from several threads at
// once.
void parallel_for(int32_t n, int32_t max_workers, const std::function<void(int32_t)>& fn);

// Runs fn() n times at once: n - 1 times as pool tasks and once on the caller
// (once in all for n <= 1); returns when all have returned.
void run_on_workers(int32_t n, const std::function<void()>& fn);

// Two independent computations: with `together`, `pooled` as a pool task and
// `here` on the calling thread at the same time; otherwise `pooled`, then
// `here`, both on the caller. Returns when both have returned; rethrows the
// first exception either threw.
void run_alongside(bool together, const std::function<void()>& pooled, const std::function<void()>& here);

}  // namespace ravek
