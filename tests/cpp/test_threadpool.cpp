// The worker pool: who runs which index, concurrent and nested calls, errors
// carried to the caller, and pools in forked processes.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "runtime/threadpool.h"

using namespace ravek;

namespace {

// A deadlock fails the run instead of stalling it.
[[maybe_unused]] const unsigned kWatchdog = alarm(300);

int32_t workers() { return ThreadPool::instance().n_workers(); }

// Holds every arriving thread until `n` have arrived, so that n participants
// are provably running at the same time on n different threads.
class Gate {
public:
    explicit Gate(int n) : n_(n) {}
    bool arrive_and_wait() {
        std::unique_lock<std::mutex> lock(m_);
        if (++arrived_ == n_) cv_.notify_all();
        return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ >= n_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_, arrived_ = 0;
};

// Holds every waiting thread until some thread opens it.
class Flag {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// hardware_threads() as seen by a new thread restricted to `cpus`.
int32_t hardware_threads_on(const std::vector<int>& cpus) {
    int32_t seen = -1;
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus) CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) == 0) seen = hardware_threads();
    }).join();
    return seen;
}

struct Boom : std::runtime_error {
    explicit Boom(int i) : std::runtime_error("boom " + std::to_string(i)) {}
};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TEST(pool_has_one_worker_per_hardware_thread_and_at_least_one) {
    const std::pair<unsigned, int32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 8}, {64, 64}};
    for (auto [hw, expected] : cases) CHECK(pool_size_for(hw) == expected);
    CHECK(workers() == pool_size_for(static_cast<unsigned>(hardware_threads())));
    CHECK(&ThreadPool::instance() == &ThreadPool::instance());
}

TEST(hardware_threads_are_the_cpus_the_process_may_use) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CHECK(sched_getaffinity(0, sizeof set, &set) == 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
    }
    CHECK(hardware_threads() == static_cast<int32_t>(allowed.size()));
    CHECK(hardware_threads_on({allowed.back()}) == 1);  // as under taskset -c N
    if (allowed.size() >= 2) CHECK(hardware_threads_on({allowed[0], allowed[1]}) == 2);
}

TEST(small_calls_run_on_the_caller_in_index_order) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 8}, {-3, 8}, {5, 1}, {5, 0}, {5, -2}, {1, 8}};
    for (auto [n, max_workers] : cases) {
        std::vector<int32_t> seen;
        bool all_on_caller = true;
        const auto caller = std::this_thread::get_id();
        parallel_for(n, max_workers, [&](int32_t i) {
            all_on_caller = all_on_caller && std::this_thread::get_id() == caller;
            seen.push_back(i);
        });
        std::vector<int32_t> expected;
        for (int32_t i = 0; i < n; ++i) expected.push_back(i);
        CHECK(seen == expected);
        CHECK(all_on_caller);
    }
    for (int32_t n : {-1, 0, 1}) {
        int calls = 0;
        const auto caller = std::this_thread::get_id();
        run_on_workers(n, [&] { calls += std::this_thread::get_id() == caller ? 1 : 100; });
        CHECK(calls == 1);
    }
}

TEST(indices_are_dealt_out_by_stride_one_participant_each) {
    struct Case {
        int32_t n, max_workers;
        std::set<std::set<int32_t>> shares;  // the first share belongs to the caller
    };
    const Case cases[] = {
        {10, 4, {{0, 4, 8}, {1, 5, 9}, {2, 6}, {3, 7}}},
        {3, 64, {{0}, {1}, {2}}},  // participants capped by n, not by the pool
        {7, 3, {{0, 3, 6}, {1, 4}, {2, 5}}},
    };
    const auto caller = std::this_thread::get_id();
    for (const Case& c : cases) {
        const int participants = static_cast<int>(c.shares.size());
        // With a worker for every other participant, hold them all at a gate:
        // then each share provably runs on its own thread, all at once.
        const bool gated = workers() >= participants - 1;
        Gate gate(participants);
        std::mutex m;
        std::map<std::thread::id, std::vector<int32_t>> by_thread;  // in the order each thread ran them
        std::atomic<bool> gate_ok{true};
        parallel_for(c.n, c.max_workers, [&](int32_t i) {
            if (gated && i < participants && !gate.arrive_and_wait()) gate_ok = false;
            std::lock_guard<std::mutex> lock(m);
            by_thread[std::this_thread::get_id()].push_back(i);
        });
        CHECK(gate_ok);
        // A participant runs its indices one after another in steps of the
        // stride, and the next share on the same thread starts below the
        // stride: cutting each thread's sequence where the step breaks gives
        // back the shares, however few threads ran them.
        std::set<std::set<int32_t>> shares;
        for (auto& [id, seq] : by_thread) {
            std::set<int32_t> share;
            for (size_t j = 0; j < seq.size(); ++j) {
                if (j > 0 && seq[j] != seq[j - 1] + participants) {
                    shares.insert(share);
                    share.clear();
                }
                share.insert(seq[j]);
            }
            shares.insert(share);
        }
        CHECK(shares == c.shares);
        CHECK(!by_thread[caller].empty() && by_thread[caller].front() == 0);
        if (gated) CHECK(static_cast<int>(by_thread.size()) == participants);
    }
}

TEST(run_on_workers_runs_every_copy_at_once_one_on_the_caller) {
    const int n = std::min(4, workers() + 1);
    Gate gate(n);
    std::atomic<int> calls{0}, on_caller{0}, gate_failures{0};
    const auto caller = std::this_thread::get_id();
    run_on_workers(n, [&] {
        if (!gate.arrive_and_wait()) ++gate_failures;
        ++calls;
        if (std::this_thread::get_id() == caller) ++on_caller;
    });
    CHECK(calls == n);
    CHECK(on_caller == 1);
    CHECK(gate_failures == 0);
}

TEST(many_threads_call_concurrently_and_every_index_runs_once) {
    const int n_threads = 8;
    std::atomic<int> bad_calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < n_threads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int call = 0; call < check::scaled(2000); ++call) {
                const int32_t n = static_cast<int32_t>(rng() % 200);
                const int32_t max_workers = static_cast<int32_t>(rng() % 20) - 2;
                std::vector<std::atomic<int>> runs(std::max<int32_t>(n, 1));
                if (call % 5 == 0) {
                    std::atomic<int> copies{0};
                    run_on_workers(n % 12, [&] { ++copies; });
                    if (copies != std::max<int32_t>(n % 12, 1)) ++bad_calls;
                    continue;
                }
                parallel_for(n, max_workers, [&](int32_t i) { ++runs[i]; });
                for (int32_t i = 0; i < n; ++i) {
                    if (runs[i] != 1) ++bad_calls;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    CHECK(bad_calls == 0);
}

TEST(nesting_three_deep_with_more_tasks_than_workers_completes) {
    const int32_t width = 2 * workers() + 1;
    std::vector<std::atomic<int>> cells(static_cast<size_t>(width) * width * width);
    parallel_for(width, width, [&](int32_t a) {
        parallel_for(width, width, [&](int32_t b) {
            parallel_for(width, width, [&](int32_t c) { ++cells[(static_cast<size_t>(a) * width + b) * width + c]; });
        });
    });
    CHECK(std::all_of(cells.begin(), cells.end(), [](const std::atomic<int>& v) { return v == 1; }));
}

TEST(nested_calls_complete_when_every_worker_is_waiting) {
    // All workers and the caller are held inside the outer call before any of
    // them starts its inner call, so no thread is free to take inner tasks
    // except the waiters themselves.
    const int32_t n = workers() + 1;
    Gate gate(n);
    std::atomic<int> inner_runs{0}, gate_failures{0};
    run_on_workers(n, [&] {
        if (!gate.arrive_and_wait()) ++gate_failures;
        parallel_for(16, 16, [&](int32_t) {
            run_on_workers(3, [&] { ++inner_runs; });
        });
    });
    CHECK(gate_failures == 0);
    CHECK(inner_runs == n * 16 * 3);
}

TEST(a_task_exception_reaches_the_caller_after_every_task_ends) {
    std::atomic<int> running{0}, finished{0};
    int running_at_catch = -1, finished_at_catch = -1;
    std::string message;
    try {
        parallel_for(64, 8, [&](int32_t i) {
            ++running;
            sleep_ms(1);
            --running;
            if (i == 13) throw Boom(i);
            ++finished;
        });
    } catch (const Boom& e) {
        running_at_catch = running;
        finished_at_catch = finished;
        message = e.what();
    }
    CHECK(message == "boom 13");
    CHECK(running_at_catch == 0);
    CHECK(finished_at_catch == 63 - 6);  // the participant that threw skips its last six indices
    // The pool is still whole.
    std::atomic<int> after{0};
    parallel_for(100, 8, [&](int32_t) { ++after; });
    CHECK(after == 100);
}

TEST(an_exception_in_the_callers_share_waits_for_the_tasks) {
    // The tasks write into the caller's frame after the caller has thrown; the
    // caller must not unwind it before they are done.
    for (int round = 0; round < check::scaled(40); ++round) {
        std::atomic<int> finished{0};
        int at_catch = -1;
        try {
            std::array<int, 8> slots{};
            parallel_for(8, 8, [&](int32_t i) {
                if (i == 0) throw Boom(0);
                sleep_ms(2);
                slots[i] = i;
                ++finished;
            });
        } catch (const Boom&) {
            at_catch = finished;
        }
        CHECK(at_catch == 7);
    }
}

TEST(the_first_of_several_exceptions_is_rethrown) {
    // The caller's own share throws, and only then are the tasks let go to
    // throw theirs on the workers.
    {
        Flag first_kept;
        std::atomic<int> calls{0};
        std::string message;
        try {
            CompletionRecord done;
            for (int k = 1; k < 8; ++k) {
                done.enqueue([&, k] {
                    first_kept.wait();
                    ++calls;
                    throw Boom(k);
                });
            }
            done.run([&] {
                ++calls;
                throw Boom(0);
            });  // kept before run returns
            first_kept.open();
            done.wait();
        } catch (const Boom& e) {
            message = e.what();
        }
        CHECK(message == "boom 0");
        CHECK(calls == 8);
    }

    // A parallel call made while every worker is held elsewhere: its caller
    // runs its own share first, then every queued one, each throwing.
    {
        const auto caller = std::this_thread::get_id();
        Gate all_held(workers() + 1);
        Flag release;
        std::atomic<int> calls{0}, gate_failures{0};
        std::string message;
        run_on_workers(workers() + 1, [&] {
            if (!all_held.arrive_and_wait()) ++gate_failures;
            if (std::this_thread::get_id() != caller) {
                release.wait();
                return;
            }
            try {
                parallel_for(16, 16, [&](int32_t i) {
                    ++calls;
                    throw Boom(i);
                });
            } catch (const Boom& e) {
                message = e.what();
            }
            release.open();
        });
        CHECK(gate_failures == 0);
        CHECK(message == "boom 0");
        CHECK(calls == 16);
    }

    int copies_thrown = 0;
    try {
        run_on_workers(5, [] { throw std::logic_error("every copy"); });
    } catch (const std::logic_error&) {
        ++copies_thrown;
    }
    CHECK(copies_thrown == 1);
}

TEST(run_alongside_runs_both_and_rethrows_after_both_end) {
    // Apart: in order on the caller. Together: the pooled one on another
    // thread at the same time (each waits for the other to start), which a
    // one-worker pool may leave to the caller once its own share is done.
    std::vector<std::string> order;
    const auto caller = std::this_thread::get_id();
    run_alongside(false, [&] { order.push_back(std::this_thread::get_id() == caller ? "pooled" : "?"); },
                  [&] { order.push_back("here"); });
    CHECK((order == std::vector<std::string>{"pooled", "here"}));
    if (workers() >= 2) {
        std::atomic<int> started{0};
        auto meet = [&] {
            ++started;
            while (started < 2) std::this_thread::yield();
        };
        run_alongside(true, meet, meet);
        CHECK(started == 2);
    }
    for (int thrower : {0, 1}) {
        std::atomic<bool> other_done{false};
        std::string message;
        try {
            run_alongside(
                true,
                [&] {
                    if (thrower == 0) throw Boom(0);
                    sleep_ms(5);
                    other_done = true;
                },
                [&] {
                    if (thrower == 1) throw Boom(1);
                    sleep_ms(5);
                    other_done = true;
                });
        } catch (const Boom& e) {
            message = e.what();
        }
        CHECK(message == "boom " + std::to_string(thrower));
        CHECK(other_done);
    }
}

TEST(an_empty_function_raises_bad_function_call) {
    const std::function<void(int32_t)> none;
    for (auto [n, max_workers] : {std::pair<int32_t, int32_t>{1, 1}, {6, 1}, {6, 4}, {40, 40}})
        CHECK_THROWS(parallel_for(n, max_workers, none), std::bad_function_call);
    parallel_for(0, 4, none);  // nothing to call
    CHECK_THROWS(run_on_workers(3, std::function<void()>()), std::bad_function_call);
}

TEST(a_completion_record_drives_direct_use_and_waits_when_abandoned) {
    std::array<int, 6> out{};
    {
        CompletionRecord done;
        for (int k = 1; k < 6; ++k) ThreadPool::instance().enqueue(done, [&out, k] { out[k] = k * k; });
        done.run([&] { out[0] = -1; });
        done.wait();
    }
    CHECK((out == std::array<int, 6>{-1, 1, 4, 9, 16, 25}));

    // A caller that leaves before waiting (here by an error between enqueues)
    // still cannot outlive its tasks.
    std::atomic<bool> task_done{false};
    bool task_done_at_catch = false;
    try {
        CompletionRecord done;
        done.enqueue([&] {
            sleep_ms(20);
            task_done = true;
        });
        throw Boom(0);
    } catch (const Boom&) {
        task_done_at_catch = task_done;
    }
    CHECK(task_done_at_catch);
}

#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer cannot follow threads started after fork()

namespace {

// Runs `child` in a forked process with its own watchdog; true when it exits 0.
template <class F>
bool in_child(F child) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        child();
        _exit(1);  // the child reports by its own exit
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CompletionRecord* g_exit_record = nullptr;  // reachable at exit, never destroyed

}  // namespace

TEST(a_forked_child_gets_a_working_pool) {
    std::atomic<int64_t> sum{0};
    parallel_for(1000, workers(), [&](int32_t i) { sum += i; });  // the parent's pool is running
    CHECK(sum == 499500);
    CHECK(in_child([] {
        std::atomic<int64_t> s{0};
        parallel_for(1000, 8, [&](int32_t i) { s += i; });
        std::atomic<int> nested{0};
        parallel_for(9, 9, [&](int32_t) { parallel_for(9, 9, [&](int32_t) { ++nested; }); });
        _exit(s == 499500 && nested == 81 ? 0 : 2);
    }));
    sum = 0;
    parallel_for(1000, workers(), [&](int32_t i) { sum += i; });
    CHECK(sum == 499500);
}

TEST(tasks_still_queued_at_exit_run_before_the_workers_end) {
    int fds[2];
    CHECK(pipe(fds) == 0);
    const int n_tasks = 4 * workers() + 8;
    const bool exited_cleanly = in_child([&] {
        close(fds[0]);
        // The leak checker's exit report warns about the parent's vanished
        // threads; the exit status (non-zero on a leak) and the bytes tell all.
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        g_exit_record = new CompletionRecord;
        for (int k = 0; k < n_tasks; ++k) {
            g_exit_record->enqueue([&] {
                sleep_ms(2);
                const char one = 1;
                if (write(fds[1], &one, 1) != 1) _exit(3);
            });
        }
        std::exit(0);  // no wait: the pool's shutdown at exit must drain the queue
    });
    close(fds[1]);
    int received = 0;
    char buf[64];
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) received += static_cast<int>(got);
    close(fds[0]);
    CHECK(exited_cleanly);
    CHECK(received == n_tasks);
}

#endif

CHECK_MAIN()
