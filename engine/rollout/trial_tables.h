// The per-roll tables one rollout call shares between its trials, and the
// move choices and valuations trials make.
//
// Every trial of a rollout starts from the same position, so the move each of
// the 21 first rolls leads to (FirstRollTable) and the variance-reduction data
// of the position after it (VrTable) are computed once per call. Threads fill
// an entry by claiming it: the one thread that moves its state from free to
// busy computes it and publishes it as ready; others yield until it is. A
// claimer that fails hands the entry back as free, so no reader waits for it
// for ever.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "core/roll_table.h"
#include "core/stop.h"
#include "core/types.h"
#include "cube/cube_info.h"

namespace ravek {

class RolloutStrategy;
class Strategy;

enum : int32_t { kEntryFree = 0, kEntryBusy = 1, kEntryReady = 2 };

// Cube states a trial move choice takes into account at most.
constexpr int32_t kMaxTrialMoveStates = 4;

// Runs compute() on the thread that claims `state` and publishes the entry;
// waits for it otherwise (a waiter stops with its call). True when this
// thread computed it. An exception from compute() frees the entry again and
// propagates.
template <class Compute>
bool claim_entry(std::atomic<int32_t>& state, Compute&& compute) {
    for (;;) {
        int32_t seen = state.load(std::memory_order_acquire);
        if (seen == kEntryReady) return false;
        if (seen == kEntryFree &&
            state.compare_exchange_strong(seen, kEntryBusy, std::memory_order_acq_rel, std::memory_order_acquire)) {
            struct Release {
                std::atomic<int32_t>& s;
                bool done = false;
                ~Release() {
                    if (!done) s.store(kEntryFree, std::memory_order_release);
                }
            } release{state};
            compute();
            release.done = true;
            state.store(kEntryReady, std::memory_order_release);
            return true;
        }
        poll_stop();
        std::this_thread::yield();
    }
}

// The post-move board (seen by the first mover) each first roll leads to.
struct FirstRollTable {
    std::array<std::atomic<int32_t>, RollTable::size> state{};
    std::array<Board, RollTable::size> board{};
};

// Variance-reduction data of the position reached after one first roll, seen
// by the side to roll next.
struct VrEntry {
    float cube_x = 0.0f;
    Probs base_probs{};                                // pre-roll, side to roll
    std::array<Probs, RollTable::size> roll_probs{};   // after the 1-ply best move, mover's view
    std::array<int32_t, RollTable::size> move_index{};  // that move; -1 without a legal move
    std::array<double, 5> mean_probs{};                // weighted mean of roll_probs
    double mean_equity = 0.0;                          // cubeless equity of mean_probs
    std::array<Board, RollTable::size> chosen_board{};  // the move a trial plays
};

// Cube decisions of the second move cached per first roll, for up to two
// cube states.
struct MoveOneCubeCache {
    uint8_t mask = 0;
    std::array<uint64_t, 2> keys{};
    std::array<CubeDecision, 2> decisions{};
};

struct VrTable {
    std::array<std::atomic<int32_t>, RollTable::size> entry_state{};
    std::array<VrEntry, RollTable::size> entries{};
    std::array<std::atomic<int32_t>, RollTable::size> cube_state{};
    std::array<MoveOneCubeCache, RollTable::size> cube{};
};

// The move a trial strategy plays without a cube: a MultiPlyStrategy chooses
// by its cubeful search under one dead money cube, any other strategy by its
// best_move_index.
int32_t choose_trial_move(const Strategy& strategy, const BoardList& candidates, const Board& pre_move);

// The strategy that plays move m of a trial: the checker strategy early, the
// late one from late_threshold, the base from ultra_late_threshold.
const Strategy& trial_move_strategy(const RolloutStrategy& rollout, int32_t m);

// The move `move_strategy` plays in a trial, by one rule wherever the move is
// made (the trial itself, the first-roll table, the second-move data):
// cubeful under `states` when given (n_states > 0); otherwise, for the base,
// the choice of trial_move_probs, and for any other strategy
// choose_trial_move. Where the base plays, the rollout's bearoff wrapper
// stands in for it, so an attached database answers bearoff positions.
int32_t trial_move_choice(const RolloutStrategy& rollout, const Strategy& move_strategy, const BoardList& candidates,
                          const Board& pre_move, const CubeInfo* states, int32_t n_states, float cube_x);

// The weighted mean over the 21 rolls of the Probs after each roll's move,
// and the cubeless equity of that mean: what variance reduction expects.
struct RollMean {
    std::array<double, 5> probs{};
    double equity = 0.0;
};
RollMean roll_mean(const std::array<Probs, RollTable::size>& roll_probs);

// The best move by the 1-ply evaluator S (the rollout's bearoff wrapper when
// there is one, else its base) and the Probs after it for the side that
// moves; *out_index gets its index (-1 without a legal move) when not null.
Probs trial_move_probs(const RolloutStrategy& rollout, const BoardList& candidates, const Board& pre_move,
                       const Strategy& S, int32_t* out_index);

// The entry of one first roll: the move the checker strategy plays, cubeful
// when states are given.
void first_roll_move(const RolloutStrategy& rollout, const Board& board, int32_t roll, FirstRollTable& table,
                     const CubeInfo* states, int32_t n_states, float cube_x);

// Fills `entry` for the position the first roll `roll` of `first_table` leads
// to: the 1-ply expectations of variance reduction, and the moves the second
// move's strategy plays (cubeful when `states` are given: seen by the first
// mover, at most four used).
void vr_expected_step(const RolloutStrategy& rollout, const FirstRollTable& first_table, int32_t roll,
                      VrEntry& entry, const CubeInfo* states, int32_t n_states);

// The scratch candidate lists of the calling thread's current trial: one per
// roll, reused from trial to trial (nested trials take lists of their own).
struct TrialScratch {
    std::array<BoardList, RollTable::size> candidates;
    TrialScratch() {
        for (auto& c : candidates) c.reserve(24);
    }
};

}  // namespace ravek
