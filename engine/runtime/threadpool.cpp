#include "runtime/threadpool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

namespace ravek {

namespace {

constexpr size_t kWorkerStackBytes = 8u << 20;

struct QueuedTask {
    ThreadPool::Task fn;
    CompletionRecord* owner;
};

}  // namespace

int32_t hardware_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();  // more CPUs than a cpu_set_t holds
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

// What the workers share. A forked child cannot use its parent's copy (the
// threads are gone), so it starts a fresh one.
struct ThreadPool::Workers {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QueuedTask> queue;
    bool stop = false;
    std::vector<pthread_t> threads;
    std::atomic<bool> running{false};
    Workers* abandoned = nullptr;  // the generation before this one, if fork() left one
};

ThreadPool* ThreadPool::the_pool_ = nullptr;
ThreadPool::Workers* ThreadPool::abandoned_ = nullptr;

ThreadPool& ThreadPool::instance() {
    ThreadPool& pool = created();
    Workers& w = *pool.workers_;
    if (!w.running.load(std::memory_order_acquire)) pool.start_workers(w);
    return pool;
}

void ThreadPool::create() { created(); }

ThreadPool& ThreadPool::created() {
    static ThreadPool pool;
    return pool;
}

ThreadPool::ThreadPool()
    : n_workers_(pool_size_for(static_cast<unsigned>(hardware_threads()))), workers_(new Workers) {
    the_pool_ = this;
    pthread_atfork(nullptr, nullptr, &ThreadPool::after_fork_in_child);
}

void ThreadPool::start_workers(Workers& w) {
    std::unique_lock<std::mutex> lock(w.mutex);
    if (w.running.load(std::memory_order_relaxed)) return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    int err = 0;
    while (static_cast<int32_t>(w.threads.size()) < n_workers_) {
        pthread_t t;
        err = pthread_create(&t, &attr, &ThreadPool::worker_main, &w);
        if (err != 0) break;
        w.threads.push_back(t);
    }
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // A pool short of workers would change nothing visible but speed; a
        // pool with none could not run its tasks. Undo and report.
        w.stop = true;
        lock.unlock();
        w.wake.notify_all();
        for (pthread_t t : w.threads) pthread_join(t, nullptr);
        lock.lock();
        w.threads.clear();
        w.stop = false;
        throw std::system_error(err, std::generic_category(), "cannot start the thread pool");
    }
    w.running.store(true, std::memory_order_release);
}

ThreadPool::~ThreadPool() {
    Workers* w = workers_;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->stop = true;
    }
    w->wake.notify_all();
    for (pthread_t t : w->threads) pthread_join(t, nullptr);
    w->threads.clear();
    workers_ = nullptr;
    delete w;
    the_pool_ = nullptr;
}

void* ThreadPool::worker_main(void* workers) {
    auto* w = static_cast<Workers*>(workers);
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        w->wake.wait(lock, [w] { return w->stop || !w->queue.empty(); });
        if (w->queue.empty()) return nullptr;  // stopping, and nothing is left to run
        QueuedTask task = std::move(w->queue.front());
        w->queue.pop_front();
        task.owner->queued_.fetch_sub(1, std::memory_order_relaxed);
        const bool more = !w->queue.empty();
        lock.unlock();
        if (more) w->wake.notify_one();  // pass the wake-up on, see enqueue
        task.owner->run_task(task.fn);
        lock.lock();
    }
}

void ThreadPool::enqueue(CompletionRecord& record, Task task) {
    Workers& w = *workers_;
    record.add_task();
    bool was_empty;
    try {
        std::lock_guard<std::mutex> lock(w.mutex);
        was_empty = w.queue.empty();
        w.queue.push_back(QueuedTask{std::move(task), &record});
        record.queued_.fetch_add(1, std::memory_order_relaxed);
    } catch (...) {
        record.finish_task();  // never queued: count it back out and let the caller see why
        throw;
    }
    // One wake-up per burst of tasks: a worker that takes a task and leaves
    // others queued wakes the next one, so a caller queueing many tasks pays
    // for one wake-up and the workers spread the rest among themselves.
    if (was_empty) w.wake.notify_one();
}

bool ThreadPool::run_queued_task_of(CompletionRecord& record) {
    Workers& w = *workers_;
    Task task;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // A record's tasks were queued last, so look from the back.
        auto it = std::find_if(w.queue.rbegin(), w.queue.rend(),
                               [&record](const QueuedTask& q) { return q.owner == &record; });
        if (it == w.queue.rend()) return false;
        task = std::move(it->fn);
        w.queue.erase(std::next(it).base());
        record.queued_.fetch_sub(1, std::memory_order_relaxed);
    }
    record.run_task(task);
    return true;
}

void ThreadPool::after_fork_in_child() {
    // Only the forking thread exists here. The parent's workers are gone, their
    // mutex may be held and their condition variable may count waiters that
    // will never wake, so keep that generation untouched and start a fresh one
    // on the next call.
    ThreadPool* pool = the_pool_;
    if (pool == nullptr || pool->workers_ == nullptr) return;
    auto* fresh = new Workers;
    pool->workers_->abandoned = abandoned_;
    abandoned_ = pool->workers_;
    pool->workers_ = fresh;
}

CompletionRecord::~CompletionRecord() { wait_for_tasks(); }

void CompletionRecord::add_task() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
}

void CompletionRecord::keep_exception(std::exception_ptr e) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_exception_) first_exception_ = std::move(e);
}

void CompletionRecord::run_task(ThreadPool::Task& task) noexcept {
    {
        const StopInherit call(stop_);
        run(task);  // an empty task throws std::bad_function_call, kept like any other error
    }
    task = nullptr;
    finish_task();
}

void CompletionRecord::finish_task() noexcept {
    // Signalled under the lock: once the owner sees zero it may destroy the
    // record, so nothing may touch it after this block.
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) done_.notify_all();
}

void CompletionRecord::wait_for_tasks() {
    if (queued_.load(std::memory_order_relaxed) > 0) {
        ThreadPool& pool = ThreadPool::instance();
        while (queued_.load(std::memory_order_relaxed) > 0 && pool.run_queued_task_of(*this)) {
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wait_checking_stop(done_, lock, [this] { return pending_ == 0; });
}

void CompletionRecord::wait() {
    wait_for_tasks();
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        e = std::move(first_exception_);
        first_exception_ = nullptr;
    }
    if (e) std::rethrow_exception(e);
}

void parallel_for(int32_t n, int32_t max_workers, const std::function<void(int32_t)>& fn) {
    ThreadPool::instance();
    if (n <= 1 || max_workers <= 1) {
        for (int32_t i = 0; i < n; ++i) fn(i);
        return;
    }
    const int32_t c = std::min(n, max_workers);
    const std::function<void(int32_t)> body = fn;  // the one copy every participant calls
    const auto stride = [&body, n, c](int32_t k) {
        for (int64_t i = k; i < n; i += c) body(static_cast<int32_t>(i));
    };
    CompletionRecord done;  // declared after what the tasks use, so it is waited on first
    for (int32_t k = 1; k < c; ++k) done.enqueue([&stride, k] { stride(k); });
    done.run([&stride] { stride(0); });
    done.wait();
}

void run_on_workers(int32_t n, const std::function<void()>& fn) {
    ThreadPool::instance();
    if (n <= 1) {
        fn();
        return;
    }
    const std::function<void()> body = fn;
    CompletionRecord done;
    for (int32_t k = 1; k < n; ++k) done.enqueue([&body] { body(); });
    done.run(body);
    done.wait();
}

void run_alongside(bool together, const std::function<void()>& pooled, const std::function<void()>& here) {
    if (!together) {
        pooled();
        here();
        return;
    }
    CompletionRecord done;
    done.enqueue([&pooled] { pooled(); });
    done.run(here);
    done.wait();
}

}  // namespace ravek
