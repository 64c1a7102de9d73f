// Stopping a call: the stop state a call installs, its check run on the
// calling thread only and at most every interval, the stop reaching pool
// tasks, batch threads and game threads while the calling thread waits, the
// cancel flag of a rollout riding on the same polls, and answers after a stop
// equal to those of an undisturbed run.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "check.h"
#include "core/board.h"
#include "core/movegen.h"
#include "core/stop.h"
#include "cube/cube_theory.h"
#include "search/cubeful_search.h"
#include "rollout/cancelled.h"
#include "rollout/rollout_strategy.h"
#include "runtime/batch_pool.h"
#include "search/multiply_strategy.h"
#include "runtime/threadpool.h"
#include "strategy/pubeval.h"
#include "training/game_play.h"

using namespace ravek;

namespace {

// A stop that never comes fails the run instead of stalling it.
[[maybe_unused]] const unsigned kWatchdog = alarm(600);

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

using Clock = std::chrono::steady_clock;

// A check that asks to stop at its `stop_at`-th run (0: never) and records
// where it ran.
struct CountingCheck {
    std::atomic<int32_t> runs{0};
    std::atomic<bool> off_owner{false};
    int32_t stop_at = 1;
    std::thread::id owner = std::this_thread::get_id();

    StopState::Check check() {
        return [this] {
            if (std::this_thread::get_id() != owner) off_owner = true;
            return ++runs == stop_at;
        };
    }
};

// Polls until the call stops; the number of polls made.
int64_t poll_until_stopped() {
    int64_t polls = 0;
    try {
        for (;;) {
            ++polls;
            poll_stop();
        }
    } catch (const CallStopped&) {
    }
    return polls;
}

}  // namespace

TEST(a_thread_without_a_call_polls_freely_and_scopes_nest) {
    CHECK(current_stop_state() == nullptr);
    for (int i = 0; i < 1000; ++i) poll_stop();
    StopState outer, inner;
    {
        StopScope a(outer);
        CHECK(current_stop_state() == &outer);
        {
            StopScope b(inner);
            CHECK(current_stop_state() == &inner);
            inner.request();
            CHECK_THROWS(poll_stop(), CallStopped);
        }
        CHECK(current_stop_state() == &outer);
        poll_stop();  // the outer call goes on
    }
    CHECK(current_stop_state() == nullptr);
}

TEST(the_check_runs_on_the_calling_thread_at_most_every_interval) {
    CountingCheck counting;
    counting.stop_at = 4;
    StopState state(counting.check());
    const StopScope scope(state);
    const auto t0 = Clock::now();
    const int64_t polls = poll_until_stopped();
    const auto elapsed = Clock::now() - t0;
    CHECK(counting.runs == 4);
    CHECK(!counting.off_owner);
    // Four checks, the first one interval after the call began: never sooner.
    CHECK(elapsed >= 3 * kStopCheckInterval);
    CHECK(polls > 4);
    CHECK(state.stopped());
}

TEST(helper_threads_poll_the_flag_but_never_run_the_check) {
    CountingCheck counting;
    counting.stop_at = 0;
    StopState state(counting.check());
    const StopScope scope(state);
    std::atomic<bool> helper_polling{false};
    std::thread helper([&] {
        const StopInherit works_for(&state);
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < 3 * kStopCheckInterval) poll_stop();  // no check, no stop
        helper_polling = true;
        poll_until_stopped();
    });
    while (!helper_polling) std::this_thread::yield();
    state.request();
    helper.join();
    CHECK(counting.runs == 0);
}

TEST(pool_tasks_stop_when_the_waiting_caller_finds_a_stop) {
    CountingCheck counting;
    StopState state(counting.check());
    const StopScope scope(state);
    std::atomic<int32_t> stopped_tasks{0};
    // The caller's share ends at once; the other participants work until the
    // call stops, which only the caller's check while it waits can ask for.
    CHECK_THROWS(parallel_for(4, 4,
                              [&](int32_t i) {
                                  if (i == 0) return;
                                  poll_until_stopped();
                                  ++stopped_tasks;
                                  throw CallStopped();
                              }),
                 CallStopped);
    CHECK(stopped_tasks == 3);
    CHECK(counting.runs == 1);
    CHECK(!counting.off_owner);
}

TEST(batch_threads_stop_when_the_caller_finds_a_stop) {
    CountingCheck counting;
    StopState state(counting.check());
    const StopScope scope(state);
    std::atomic<int32_t> items{0};
    CHECK_THROWS(run_batch_on(1 << 30, 3, [&](int32_t) { ++items; }, [](std::function<void()> body) {
        return std::thread(std::move(body));
    }),
                 CallStopped);
    CHECK(items > 0);
    CHECK(counting.runs == 1);
    CHECK(!counting.off_owner);
}

TEST(game_threads_stop_when_the_caller_finds_a_stop_and_the_counts_are_untouched) {
    const PubEval pubeval;
    for (int32_t threads : {1, 3}) {
        CountingCheck counting;
        StopState state(counting.check());
        GameStats stats;
        stats.n_games = -7;
        {
            const StopScope scope(state);
            CHECK_THROWS(play_games(stats, pubeval, pubeval, 1 << 30, 42, threads), CallStopped);
        }
        if (threads > 1) CHECK(stats.n_games == -7);
        CHECK(counting.runs == 1);
        GameStats again, fresh;
        play_games(again, pubeval, pubeval, 50, 9, threads);
        play_games(fresh, pubeval, pubeval, 50, 9, threads);
        CHECK(again.avg_ppg() == fresh.avg_ppg() && again.p1_wins == fresh.p1_wins);
    }
}

TEST(a_link_stops_its_part_of_the_call_with_its_own_exception) {
    struct Cancelled : std::runtime_error {
        Cancelled() : std::runtime_error("cancelled") {}
    };
    std::atomic<bool> flag{false};
    StopState call;
    const StopScope scope(call);
    {
        const StopLink link(&flag, [] { throw Cancelled(); });
        CHECK(current_stop_state() != &call);
        poll_stop();
        flag = true;
        CHECK_THROWS(poll_stop(), Cancelled);
        // Pool tasks of the linked part see the flag too.
        CHECK_THROWS(parallel_for(4, 4, [](int32_t) { poll_until_stopped(); }), Cancelled);
        flag = false;
        call.request();  // the whole call: its own exception
        CHECK_THROWS(poll_stop(), CallStopped);
    }
    CHECK(current_stop_state() == &call);
    const StopLink none(nullptr, [] { throw Cancelled(); });
    CHECK(current_stop_state() == &call);
}

TEST(a_stopped_search_leaves_its_caches_answering_as_before) {
    const PubEval pubeval;
    const CubeInfo money = dead_money_cube();
    for (int32_t threads : {1, 3}) {
        clear_cubeful_cache();
        float expected = 0.0f;
        cubeful_equities_pre_roll(kStart, &money, 1, pubeval, 3, &expected, threads, nullptr, nullptr, false);
        clear_cubeful_cache();
        for (int32_t stop_at : {1, 2, 3}) {
            CountingCheck counting;
            counting.stop_at = stop_at;
            StopState state(counting.check());
            const StopScope scope(state);
            float value = 0.0f;
            try {
                for (;;) {
                    // Deep enough to be stopped, then the cached answer again.
                    cubeful_equities_pre_roll(kStart, &money, 1, pubeval, 4, &value, threads, nullptr, nullptr, false);
                    clear_cubeful_cache();
                }
            } catch (const CallStopped&) {
            }
        }
        float again = 0.0f;
        cubeful_equities_pre_roll(kStart, &money, 1, pubeval, 3, &again, threads, nullptr, nullptr, false);
        CHECK(again == expected);
    }
}

TEST(a_stopped_rollout_leaves_its_strategy_answering_as_before) {
    // Two-ply trial decisions share positions through the rollout's cache.
    RolloutConfig c;
    c.n_trials = 32;
    c.truncation_depth = 4;
    c.decision_ply = 2;
    c.n_threads = 3;
    const Board post = possible_moves(kStart, 3, 1)[0];
    RolloutStrategy rollout(std::make_shared<PubEval>(), c);
    const RolloutResult expected = rollout.rollout_position(post);
    for (int32_t stop_at : {1, 2}) {
        rollout.config().n_trials = 1 << 20;
        CountingCheck counting;
        counting.stop_at = stop_at;
        StopState state(counting.check());
        {
            const StopScope scope(state);
            CHECK_THROWS(rollout.rollout_position(post), CallStopped);
        }
        rollout.config().n_trials = 32;
        const RolloutResult again = rollout.rollout_position(post);
        CHECK(again.equity == expected.equity && again.std_error == expected.std_error);
    }
    // The cancel flag stops through the same polls, also on one thread.
    for (int32_t threads : {1, 3}) {
        rollout.config().n_threads = threads;
        rollout.config().n_trials = 1 << 20;
        {
            StopState state([&] {
                rollout.cancel();  // once the rollout is under way
                return false;
            });
            const StopScope scope(state);
            CHECK_THROWS_WHAT(rollout.rollout_position(post), RolloutCancelled, "Rollout cancelled");
        }
        rollout.reset_cancel();
        rollout.config().n_trials = 32;
        CHECK(rollout.rollout_position(post).equity == expected.equity);
    }
}

TEST(a_stopped_bearoff_generation_leaves_the_database_as_it_was) {
    BearoffDB reference;
    reference.generate(2);
    for (int32_t threads : {1, 3}) {
        BearoffDB db;
        CountingCheck counting;
        StopState state(counting.check());
        {
            const StopScope scope(state);
            try {
                for (;;) db.generate(threads);
            } catch (const CallStopped&) {
            }
        }
        db.generate(threads);
        Board b{};
        b[3] = 2;
        b[5] = 1;
        b[20] = -2;
        CHECK(db.is_loaded());
        CHECK(db.lookup_probs(b, false) == reference.lookup_probs(b, false));
    }
}

CHECK_MAIN()
