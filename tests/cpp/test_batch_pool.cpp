// The batch driver: how many threads a call gets, which thread works which
// item, and errors of an item or of a thread start carried to the caller
// only after every started thread has ended.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "check.h"
#include "runtime/batch_pool.h"
#include "runtime/threadpool.h"

using namespace ravek;

namespace {

// A deadlock fails the run instead of stalling it.
[[maybe_unused]] const unsigned kWatchdog = alarm(300);

// Boom is a distinct exception type, so the catch below matches only what an item throws.
struct Boom : std::runtime_error {
    Boom() : std::runtime_error("boom") {}
};

// plain_start just launches the thread. run_batch_on takes the starter as a parameter, so tests
// can count starts or make them fail.
std::thread plain_start(std::function<void()> body) { return std::thread(std::move(body)); }

// Records which thread worked each item.
struct Record {
    // The mutex guards both count and threads, because items run on several threads at once.
    std::mutex m;
    std::vector<int32_t> count;
    std::set<std::thread::id> threads;
    explicit Record(int32_t n) : count(static_cast<size_t>(n), 0) {}
    void item(int32_t i) {
        std::lock_guard<std::mutex> lock(m);
        ++count[static_cast<size_t>(i)];
        threads.insert(std::this_thread::get_id());
    }
};

}  // namespace

TEST(worker_count_is_the_request_capped_by_the_machine_and_the_items) {
    struct Case {
        int32_t n, n_threads, hardware, expected;
    };
    // Worked cases: a request of 0 or -1 with 16 hardware threads gives 16; 1000 on 8 gives 8; 8
    // requested for 3 items gives 3; hardware 0 still gives 1; no items gives 0.
    const Case cases[] = {
        {0, 8, 4, 0},      {1, 0, 16, 1},     {3, 8, 16, 3},  {100, 0, 16, 16}, {100, -1, 16, 16},
        {100, 1000, 8, 8}, {100, 5, 0, 1},    {100, 0, 0, 1}, {100, 1, 16, 1},  {100, 2, 1, 1},
    };
    for (const Case& c : cases) CHECK(batch_worker_count(c.n, c.n_threads, c.hardware) == c.expected);
}

// With one worker, items run on the caller in index order; n = 0 makes no call at all.
TEST(serial_path_runs_every_item_in_order_on_the_caller) {
    for (int32_t n : {0, 1, 7}) {
        std::vector<int32_t> seen;
        bool on_caller = true;
        const auto caller = std::this_thread::get_id();
        run_batch_on(n, 1, [&](int32_t i) {
            seen.push_back(i);
            on_caller = on_caller && std::this_thread::get_id() == caller;
        }, plain_start);
        std::vector<int32_t> expected;
        for (int32_t i = 0; i < n; ++i) expected.push_back(i);
        CHECK(seen == expected);
        CHECK(on_caller);
    }
}

TEST(threaded_path_works_each_item_once_on_threads_of_its_own) {
    const int32_t n = 500;
    for (int32_t workers : {2, 3, 8}) {
        Record r(n);
        int32_t started = 0;
        run_batch_on(n, workers, [&](int32_t i) { r.item(i); }, [&](std::function<void()> body) {
            ++started;
            return std::thread(std::move(body));
        });
        // Exactly one start per worker; the caller's own id is absent from the set, so it works no
        // item itself.
        CHECK(started == workers);
        CHECK(r.threads.count(std::this_thread::get_id()) == 0);
        CHECK(static_cast<int32_t>(r.threads.size()) <= workers);
        // Each of the 500 items ran once, neither skipped nor repeated.
        for (int32_t c : r.count) CHECK(c == 1);
    }
}

TEST(a_huge_thread_request_starts_no_more_threads_than_the_machine_has) {
    Record r(2000);
    run_batch(2000, 100000, [&](int32_t i) { r.item(i); });
    // run_batch caps the request of 100000 at hardware_threads().
    CHECK(static_cast<int32_t>(r.threads.size()) <= hardware_threads());
    for (int32_t c : r.count) CHECK(c == 1);
}

TEST(an_item_error_reaches_the_caller_after_every_worker_has_ended) {
    for (int32_t workers : {1, 4}) {
        std::atomic<int32_t> running{0};
        bool caught = false;
        try {
            // With 10000 items, other workers are still busy when item 20 throws. running back at
            // 0 inside the catch shows they were all joined before the rethrow.
            run_batch_on(10000, workers, [&](int32_t i) {
                running.fetch_add(1);
                if (i == 20) {
                    running.fetch_sub(1);
                    throw Boom();
                }
                running.fetch_sub(1);
            }, plain_start);
        } catch (const Boom&) {
            caught = true;
            CHECK(running.load() == 0);
        }
        CHECK(caught);
    }
}

TEST(a_failed_thread_start_joins_the_started_threads_and_reports_the_failure) {
    // fail_at 0 fails the first start, so no thread exists. fail_at 2 starts two threads, which
    // must be joined before the error reaches the caller.
    for (int32_t fail_at : {0, 2}) {
        std::atomic<int32_t> running{0};
        int32_t started = 0;
        bool caught = false;
        try {
            run_batch_on(1000, 4, [&](int32_t) {
                running.fetch_add(1);
                running.fetch_sub(1);
            }, [&](std::function<void()> body) {
                // This is the error std::thread raises when it cannot get a thread.
                if (started == fail_at) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                ++started;
                return std::thread(std::move(body));
            });
        } catch (const std::system_error&) {
            caught = true;
            CHECK(running.load() == 0);
        }
        CHECK(caught);
        // No start is tried after the failing one.
        CHECK(started == fail_at);
    }
}

TEST(several_calls_at_once_each_complete) {
    std::vector<std::thread> callers;
    std::atomic<int32_t> total{0};
    for (int c = 0; c < 3; ++c) {
        callers.emplace_back([&] {
            std::vector<int32_t> out(300, 0);
            run_batch_on(300, 3, [&](int32_t i) { out[static_cast<size_t>(i)] = i * 2; }, plain_start);
            int32_t ok = 0;
            for (int32_t i = 0; i < 300; ++i) ok += out[static_cast<size_t>(i)] == i * 2;
            total.fetch_add(ok);
        });
    }
    for (auto& t : callers) t.join();
    // Three callers each write 300 correct entries, so 900 shows no call's items leaked into
    // another.
    CHECK(total.load() == 900);
}

CHECK_MAIN()
