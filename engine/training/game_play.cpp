/*
 * Plays cubeless games between two strategies and tallies the outcomes. play_game rolls a
 * non-double opening and then alternates turns. After each move it checks the board for a finished
 * game, flips the board to the other side's view and passes it to the other strategy through
 * play_move. play_games splits a run into numbered sub-runs, each with its own seed and stats,
 * which OS threads claim through an atomic counter; it rethrows any failure or stop before summing
 * the sub-runs.
 */
#include "training/game_play.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "core/board.h"
#include "core/movegen.h"
#include "core/stop.h"
#include "runtime/threadpool.h"
#include "strategy/strategy.h"

namespace ravek {

// Fifteen checkers a side: the positive entries sum to 15 and the negative ones to -15.
const Board starting_board = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

double GameStats::avg_ppg() const {
    // For example, 10 games with 4 single wins and 1 gammon for player 1 and 5 single wins for
    // player 2 give (4 + 2 - 5) / 10 = 0.1.
    if (n_games == 0) return 0.0;
    // 32-bit arithmetic, as the counters are.
    const int32_t points = static_cast<int32_t>(
        static_cast<uint32_t>(p1_wins) + 2u * static_cast<uint32_t>(p1_gammons) +
        3u * static_cast<uint32_t>(p1_backgammons) - static_cast<uint32_t>(p2_wins) -
        2u * static_cast<uint32_t>(p2_gammons) - 3u * static_cast<uint32_t>(p2_backgammons));
    return static_cast<double>(points) / static_cast<double>(n_games);
}

int roll_die(std::mt19937& rng) {
    for (;;) {
        // The high word of rng() * 6 is a face from 0 to 5. Because 2^32 = 6 * 715827882 + 4,
        // rejecting low words below 4 leaves every face exactly 715827882 accepted draws.
        const uint64_t p = static_cast<uint64_t>(rng()) * 6u;
        if (static_cast<uint32_t>(p) >= 4u) return static_cast<int>(p >> 32) + 1;
    }
}

Board play_move(const Board& board, const Strategy& strategy, int die1, int die2) {
    BoardList candidates;
    possible_moves(board, die1, die2, candidates);
    if (candidates.size() == 1) return candidates[0];
    const int i = strategy.best_move_index(candidates, board);
    return candidates[static_cast<size_t>(std::clamp(i, 0, static_cast<int>(candidates.size()) - 1))];
}

int play_game(const Strategy& p1, const Strategy& p2, std::mt19937& rng) {
    int a = roll_die(rng);
    int b = roll_die(rng);
    // Doubles are rolled again, and whoever owns the higher die plays the opening roll.
    while (a == b) {
        a = roll_die(rng);
        b = roll_die(rng);
    }
    bool p1_moved = a > b;
    Board board = play_move(starting_board, p1_moved ? p1 : p2, a, b);
    for (;;) {
        poll_stop();
        // The result is read from the side that just moved, so it is negated when player 2 moved.
        const int r = check_game_over(board);
        if (r != 0) return p1_moved ? r : -r;
        // Flipped so the next strategy sees the board from its own side.
        board = flip_board(board);
        p1_moved = !p1_moved;
        const int d1 = roll_die(rng);
        const int d2 = roll_die(rng);
        board = play_move(board, p1_moved ? p1 : p2, d1, d2);
    }
}

namespace {

void count(GameStats& s, int result) {
    ++s.n_games;
    switch (result) {
        case 1: ++s.p1_wins; break;
        case 2: ++s.p1_gammons; break;
        case 3: ++s.p1_backgammons; break;
        case -1: ++s.p2_wins; break;
        case -2: ++s.p2_gammons; break;
        // -3 and any other value count as a backgammon for player 2.
        default: ++s.p2_backgammons; break;
    }
}

}  // namespace

GameStats& play_games_serial(GameStats& stats, const Strategy& p1, const Strategy& p2, int32_t n_games,
                             uint32_t seed) {
    std::mt19937 rng(seed);
    stats = GameStats{};
    for (int32_t g = 0; g < n_games; ++g) count(stats, play_game(p1, p2, rng));
    return stats;
}

int32_t game_thread_count(int32_t n_threads) {
    if (n_threads >= 1) return n_threads;
    const int32_t cpus = hardware_threads();
    // For example, 32 CPUs give 16 threads and 16 CPUs give 16.
    return cpus > 16 ? cpus / 2 : cpus;
}

GameStats& play_games(GameStats& stats, const Strategy& p1, const Strategy& p2, int32_t n_games, uint32_t seed,
                      int32_t n_threads) {
    // An n_games of 0 or less gives t <= 1, so the serial path returns empty stats.
    const int32_t t = std::min(n_games, game_thread_count(n_threads));
    if (t <= 1) return play_games_serial(stats, p1, p2, n_games, seed);

    // For example, 10 games in 4 runs give q = 2 and m = 2, so runs 0 and 1 play 3 games and runs
    // 2 and 3 play 2.
    const int32_t q = n_games / t;
    const int32_t m = n_games % t;
    std::vector<GameStats> slots(static_cast<size_t>(t));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(t));
    std::atomic<int32_t> next_run{0};
    StopLatch running;
    const StopState* call = current_stop_state();
    auto worker = [&] {
        // Counts the latch down on every exit from the worker, so the caller's wait ends even when
        // the worker unwinds.
        struct Finished {
            StopLatch& latch;
            ~Finished() { latch.count_down(); }
        } finished{running};
        const StopInherit works_for(call);
        // Runs are claimed by index until all t are taken, so fewer OS threads than runs still
        // play every run; each run's exception is kept in that run's own slot.
        for (int32_t i; (i = next_run.fetch_add(1, std::memory_order_relaxed)) < t;) {
            try {
                const int32_t games = q + (i < m ? 1 : 0);
                play_games_serial(slots[static_cast<size_t>(i)], p1, p2, games,
                                  seed + static_cast<uint32_t>(i) * 1000003u);
            } catch (...) {
                errors[static_cast<size_t>(i)] = std::current_exception();
            }
        }
    };
    const int32_t os_threads = std::min(t, kMaxGameThreadsPerCpu * hardware_threads());
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(os_threads));
    std::exception_ptr start_error;
    for (int32_t k = 0; k < os_threads; ++k) {
        // Added before the thread starts and taken back if it fails to start, so the latch counts
        // exactly the threads that run.
        running.add();
        try {
            threads.emplace_back(worker);
        } catch (...) {
            running.count_down();
            start_error = std::current_exception();
            break;
        }
    }
    // The threads that did start play every run between them; only when none
    // could be started does the call fail.
    if (threads.empty()) std::rethrow_exception(start_error);
    running.wait();  // the calling thread plays no game: it waits, checking for a stop
    for (std::thread& th : threads) th.join();
    // Errors are checked in run order, so the lowest-indexed failure is rethrown; a stop is then
    // reported before stats is overwritten.
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
    throw_if_stopped();
    stats = GameStats{};
    for (const GameStats& s : slots) {
        stats.n_games += s.n_games;
        stats.p1_wins += s.p1_wins;
        stats.p1_gammons += s.p1_gammons;
        stats.p1_backgammons += s.p1_backgammons;
        stats.p2_wins += s.p2_wins;
        stats.p2_gammons += s.p2_gammons;
        stats.p2_backgammons += s.p2_backgammons;
    }
    return stats;
}

}  // namespace ravek
