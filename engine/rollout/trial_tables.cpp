/*
 * Chooses the moves trial positions get and fills the per-roll tables that trials share.
 * trial_move_strategy picks the strategy for a move number, and trial_move_choice turns it into a
 * candidate index, cubeful when cube states are given. trial_move_probs gives the 1-ply best move
 * and its Probs, answering from the bearoff database where it can. first_roll_move stores the
 * reply to one first roll, and vr_expected_step starts from that stored board, so a roll's
 * first-roll entry must be filled before its VR entry. Candidate lists come from thread-local
 * scratch stacks.
 */
#include "rollout/trial_tables.h"

#include <algorithm>

#include "bearoff/bearoff_db.h"
#include "core/argmax.h"
#include "core/board.h"
#include "core/movegen.h"
#include "core/scratch_stack.h"
#include "cube/cube_theory.h"
#include "cube/cubeful_rules.h"
#include "rollout/rollout_strategy.h"
#include "search/multiply_strategy.h"

namespace ravek {

namespace {

thread_local ScratchStack<TrialScratch> table_scratch;

// The per-candidate values of a database choice, reused from call to call.
struct ExactChoiceScratch {
    std::vector<double> values;
    std::vector<double> base_values;
    std::vector<uint8_t> needs_base;
};
thread_local ScratchStack<ExactChoiceScratch> exact_choice_scratch;

// Probs of a post-move board for its mover: terminal when the game is over,
// else the evaluator's.
Probs post_move_probs(const Strategy& S, const Board& board, const Board& pre_move) {
    // A finished board is valued by its result without calling the evaluator.
    if (const int code = check_game_over(board)) return terminal_probs(code);
    return sanitized_probs(S.evaluate_board(board, pre_move), board);
}

// The best of several candidates by exact values where the database knows
// them, the base's equities for the rest (one call over the whole list, made
// only when needed); a finished game by its result.
int32_t database_choice(const RolloutStrategy& rollout, const BoardList& candidates, const Board& pre_move) {
    // The database is dereferenced without a check: the only caller reaches this after checking
    // that it is not null.
    const BearoffDB* db = rollout.bearoff_db();
    const size_t n = candidates.size();
    auto lease = exact_choice_scratch.acquire();
    std::vector<double>& values = lease->values;
    std::vector<uint8_t>& needs_base = lease->needs_base;
    values.assign(n, 0.0);
    needs_base.assign(n, 0);
    bool any_base = false;
    for (size_t i = 0; i < n; ++i) {
        const Board& c = candidates[i];
        if (const int code = check_game_over(c)) {
            values[i] = terminal_equity(code);
        } else if (rollout.is_bearoff_position(c)) {
            values[i] = cubeless_equity(sanitized_probs(db->lookup_probs(c, true), c));
        } else {
            needs_base[i] = 1;
            any_base = true;
        }
    }
    if (any_base) {
        std::vector<double>& base_values = lease->base_values;
        base_values.assign(n, 0.0);
        // The base values all candidates in one call, but its value is kept only where no exact
        // value exists. Exact and base values compete on one cubeless-equity scale.
        rollout.base()->evaluate_candidates(candidates, pre_move, base_values.data());
        for (size_t i = 0; i < n; ++i) {
            if (needs_base[i]) values[i] = base_values[i];
        }
    }
    FirstMax<double> best;
    for (size_t i = 0; i < n; ++i) best.offer(i, values[i]);
    return best.index();
}

}  // namespace

int32_t choose_trial_move(const Strategy& strategy, const BoardList& candidates, const Board& pre_move) {
    // The type is tested at run time; only a MultiPlyStrategy takes the cubeful path, with one
    // state and a cube_x of 0.
    if (dynamic_cast<const MultiPlyStrategy*>(&strategy) != nullptr) {
        const CubeInfo dead = dead_money_cube();  // replies are valued cubelessly
        int index = 0;
        strategy.best_move_indices_cubeful(candidates, pre_move, &dead, 1, 0.0f, &index);
        return index;
    }
    return strategy.best_move_index(candidates, pre_move);
}

const Strategy& trial_move_strategy(const RolloutStrategy& rollout, int32_t m) {
    const RolloutConfig& cfg = rollout.settings();
    // The ultra-late test comes first, so it wins. With late 10 and ultra-late 20, move 5 uses the
    // checker strategy, move 15 the late one and move 25 the base.
    if (m >= cfg.ultra_late_threshold) return *rollout.base();
    return m < cfg.late_threshold ? *rollout.checker_strategy() : *rollout.checker_late_strategy();
}

int32_t trial_move_choice(const RolloutStrategy& rollout, const Strategy& move_strategy, const BoardList& candidates,
                          const Board& pre_move, const CubeInfo* states, int32_t n_states, float cube_x) {
    // This also returns 0 for an empty list, so a caller must check for no legal move before
    // indexing.
    if (candidates.size() <= 1) return 0;
    const bool base_plays = &move_strategy == rollout.base().get();
    int32_t index = 0;
    if (states != nullptr && n_states > 0) {
        // Where the base plays, the trial evaluator chooses instead. At most kMaxTrialMoveStates
        // states are passed, and only the choice for the first state is played.
        const Strategy& chooser = base_plays ? rollout.trial_evaluator() : move_strategy;
        int out[kMaxTrialMoveStates] = {};
        chooser.best_move_indices_cubeful(candidates, pre_move, states, std::min(n_states, kMaxTrialMoveStates),
                                          cube_x, out);
        index = out[0];
    } else if (base_plays) {
        // Without states, the base plays the move trial_move_probs picks, the same choice the
        // variance-reduction tables record.
        trial_move_probs(rollout, candidates, pre_move, rollout.trial_evaluator(), &index);
    } else {
        index = choose_trial_move(move_strategy, candidates, pre_move);
    }
    // An out-of-range index from any chooser falls back to the first candidate.
    if (index < 0 || static_cast<size_t>(index) >= candidates.size()) index = 0;
    return index;
}

Probs trial_move_probs(const RolloutStrategy& rollout, const BoardList& candidates, const Board& pre_move,
                       const Strategy& S, int32_t* out_index) {
    auto set_index = [&](int32_t i) {
        if (out_index != nullptr) *out_index = i;
    };
    // With no legal move the position is valued as it stands, and the index is -1.
    if (candidates.empty()) {
        set_index(-1);
        return sanitized_probs(S.evaluate_board(pre_move, pre_move), pre_move);
    }
    if (candidates.size() == 1) {
        set_index(0);
        return post_move_probs(S, candidates[0], pre_move);
    }
    // The database path needs all three conditions. The chosen move's Probs then come from the
    // same source that valued it: result, database or base.
    if (&S == rollout.bearoff_strategy() && rollout.bearoff_db() != nullptr &&
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const Board& c) { return rollout.is_bearoff_position(c); })) {
        const int32_t k = database_choice(rollout, candidates, pre_move);
        set_index(k);
        const Board& c = candidates[static_cast<size_t>(k)];
        if (const int code = check_game_over(c)) return terminal_probs(code);
        if (rollout.is_bearoff_position(c)) return sanitized_probs(rollout.bearoff_db()->lookup_probs(c, true), c);
        return sanitized_probs(rollout.base()->evaluate_board(c, pre_move), c);
    }
    Probs p{};
    // Every other case, whatever S is, takes the base's own best move and Probs. They are
    // sanitized only when the index names a candidate.
    const int32_t k = rollout.base()->best_move_index_with_best_probs(candidates, pre_move, nullptr, &p);
    set_index(k);
    if (k >= 0 && static_cast<size_t>(k) < candidates.size()) sanitize_probs(p, candidates[static_cast<size_t>(k)]);
    return p;
}

RollMean roll_mean(const std::array<Probs, RollTable::size>& roll_probs) {
    RollMean mean;
    for (int32_t k = 0; k < RollTable::size; ++k) {
        const double weight = RollTable::entries[static_cast<size_t>(k)].weight;
        const Probs& p = roll_probs[static_cast<size_t>(k)];
        for (size_t c = 0; c < 5; ++c) mean.probs[c] += weight * static_cast<double>(p[c]);
    }
    for (size_t c = 0; c < 5; ++c) mean.probs[c] /= RollTable::total_weight;
    const auto& m = mean.probs;
    // m[1] and m[2] count as extra points won, and m[3] and m[4] as extra points lost. Means 0.6,
    // 0.2, 0.05, 0.1, 0.02 give 0.2 + 0.2 + 0.05 - 0.1 - 0.02 = 0.33.
    mean.equity = 2.0 * m[0] - 1.0 + m[1] - m[3] + m[2] - m[4];
    return mean;
}

void first_roll_move(const RolloutStrategy& rollout, const Board& board, int32_t roll, FirstRollTable& table,
                     const CubeInfo* states, int32_t n_states, float cube_x) {
    auto lease = table_scratch.acquire();
    BoardList& candidates = lease->candidates[static_cast<size_t>(roll)];
    const RollEntry& r = RollTable::entries[static_cast<size_t>(roll)];
    possible_moves_fast(board, r.die1, r.die2, candidates);
    // With no legal move, the table keeps the starting board for this roll.
    Board chosen = board;
    if (!candidates.empty()) {
        const int32_t index =
            trial_move_choice(rollout, *rollout.checker_strategy(), candidates, board, states, n_states, cube_x);
        chosen = candidates[static_cast<size_t>(index)];
    }
    table.board[static_cast<size_t>(roll)] = chosen;
}

void vr_expected_step(const RolloutStrategy& rollout, const FirstRollTable& first_table, int32_t roll,
                      VrEntry& entry, const CubeInfo* states, int32_t n_states) {
    const Strategy& S = rollout.trial_evaluator();
    const Board& b1 = first_table.board[static_cast<size_t>(roll)];
    // b1 is seen by the first mover. Flipping it gives p, seen by the side that rolls the second
    // move, and the cube states are flipped to that side as well.
    const Board p = flip_board(b1);

    CubeInfo seen[kMaxTrialMoveStates];
    int32_t n = 0;
    if (states != nullptr && n_states > 0) {
        n = std::min(n_states, kMaxTrialMoveStates);
        for (int32_t i = 0; i < n; ++i) seen[i] = flip_cube_info(states[i]);
    }
    const Strategy& second_mover = trial_move_strategy(rollout, 1);

    // For a bearoff p the database is asked with false, where post-move lookups pass true.
    // Otherwise b1 is evaluated from the first mover's side and the Probs are inverted.
    if (rollout.is_bearoff_position(p)) {
        entry.base_probs = sanitized_probs(rollout.bearoff_db()->lookup_probs(p, false), p);
    } else {
        entry.base_probs = sanitized_probs(invert_probs(S.evaluate_board(b1, b1)), p);
    }
    entry.cube_x = position_cube_x(p);

    auto lease = table_scratch.acquire();
    for (int32_t k = 0; k < RollTable::size; ++k) {
        const RollEntry& r = RollTable::entries[static_cast<size_t>(k)];
        BoardList& candidates = lease->candidates[static_cast<size_t>(k)];
        possible_moves_fast(p, r.die1, r.die2, candidates);
        int32_t index = -1;
        // roll_probs and move_index hold the 1-ply best move, which the mean averages.
        // chosen_board can differ when the second move's strategy or a cube state picks another
        // move.
        const Probs rp = trial_move_probs(rollout, candidates, p, S, &index);
        entry.roll_probs[static_cast<size_t>(k)] = rp;
        entry.move_index[static_cast<size_t>(k)] = index;

        // With no legal move, the trial continues from p itself.
        Board chosen = p;
        if (candidates.size() == 1) {
            chosen = candidates[0];
        } else if (candidates.size() > 1) {
            // The base's own choice is the one just made for the expectation.
            const int32_t pick = n == 0 && &second_mover == rollout.base().get() && index >= 0
                                     ? index
                                     : trial_move_choice(rollout, second_mover, candidates, p, seen, n,
                                                         n > 0 ? state_cube_x(seen[0], entry.cube_x) : entry.cube_x);
            // The cubeful choice takes cube_x from the first flipped state when there are states,
            // else from the position.
            chosen = candidates[static_cast<size_t>(pick)];
        }
        entry.chosen_board[static_cast<size_t>(k)] = chosen;
    }
    // The mean is taken only after all 21 rolls are filled, so it matches roll_probs.
    const RollMean mean = roll_mean(entry.roll_probs);
    entry.mean_probs = mean.probs;
    entry.mean_equity = mean.equity;
}

}  // namespace ravek
