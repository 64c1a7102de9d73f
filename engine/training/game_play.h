// Game play: complete cubeless games between two strategies from the
// starting position, every move chosen by the strategy on roll, and the
// counts of how they end. A run is played on the calling thread or split over
// threads started for the call, each with its own generator.
//
// The dice rule, the starting position and the opening roll are shared with
// the self-play trainers.
#pragma once

#include <cstdint>
#include <random>

#include "core/types.h"

namespace ravek {

class Strategy;

// Outcome counts from player 1's side; the six outcome counters are exclusive
// and sum to n_games in a complete run.
struct GameStats {
    int32_t n_games = 0;
    int32_t p1_wins = 0;         // single games
    int32_t p1_gammons = 0;      // gammons, backgammons not included
    int32_t p1_backgammons = 0;
    int32_t p2_wins = 0;
    int32_t p2_gammons = 0;
    int32_t p2_backgammons = 0;

    // Average points per game for player 1 (0 for no games).
    double avg_ppg() const;
};

// The standard starting position (the same from either side).
extern const Board starting_board;

// One die, 1..6: the multiply-and-shift mapping of a 32-bit draw, drawing
// again when the low product word is below 4, so the faces are exactly
// equally likely.
int roll_die(std::mt19937& rng);

// The post-move board `strategy` chooses for (die1, die2) in `board` (seen
// from the side to move); a lone candidate is taken without asking.
Board play_move(const Board& board, const Strategy& strategy, int die1, int die2);

// One game from the opening roll; +1/+2/+3 when player 1 wins a single game,
// gammon, backgammon, and the negatives when player 2 does.
int play_game(const Strategy& p1, const Strategy& p2, std::mt19937& rng);

// n_games games on the calling thread with one generator seeded with `seed`;
// stats is overwritten.
GameStats& play_games_serial(GameStats& stats, const Strategy& p1, const Strategy& p2, int32_t n_games,
                             uint32_t seed);

// The thread count of a run: n_threads when positive, else the process's
// CPUs, halved above 16.
int32_t game_thread_count(int32_t n_threads);

// At most this many OS threads per CPU run one call's games; a larger thread
// count is played by fewer OS threads, each taking several of the runs below
// in turn, with the same results.
constexpr int32_t kMaxGameThreadsPerCpu = 4;

// The runner: t = min(n_games, game_thread_count(n_threads)) runs, run i
// playing n_games / t games (one more for i < n_games % t) with its own
// generator seeded with seed + i * 1000003 (32-bit wrap-around); with t <= 1
// everything is played serially on the caller. The calling thread waits (the
// threads work for its call, core/stop.h, and stop with it); an
// exception of any game thread is rethrown after every thread has joined (the
// first by run index); when an OS thread cannot be started the threads that
// did start play its runs, and only a call that can start none fails. stats is overwritten with the sums over the runs.
GameStats& play_games(GameStats& stats, const Strategy& p1, const Strategy& p2, int32_t n_games, uint32_t seed,
                      int32_t n_threads);

}  // namespace ravek
