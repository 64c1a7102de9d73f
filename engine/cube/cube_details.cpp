/*
 * Computes a cubeful cube decision by searching n plies, and records for each of the player's
 * rolls the move played and the resulting equities under both no double and double/take. Below the
 * first two plies, detail_cubeful_pre_roll and detail_cubeful_roll recurse into each other: a node
 * averages its children over the roll table, then hands expanded cube states down and folds them
 * back with apply_cube_actions. A per-thread table memoises nodes by board, plies and state count.
 * Each public call takes a fresh generation so that earlier entries stop matching. Threads split
 * the top-level rolls, and each worker writes only its own roll's rows.
 */
#include "cube/cube_details.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/argmax.h"
#include "core/board.h"
#include "core/movegen.h"
#include "core/scratch_stack.h"
#include "core/stop.h"
#include "cube/cube_theory.h"
#include "cube/cubeful_counters.h"
#include "cube/cubeful_rules.h"
#include "cube/match_equity.h"
#include "core/roll_table.h"
#include "search/reply_prefilter.h"
#include "search/threadpool.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/strategy.h"

namespace ravek {

namespace {

// Capacity in cube states per node; every node expands its n states to 2n, so n can be at most 64.
constexpr int32_t kSlots = 128;
// Equals kSlots / 2, so any n that fits a node's buffers also fits an entry.
constexpr int32_t kMaxCachedValues = 64;
// Turns a weight-summed total over the roll table into a mean.
constexpr float kOneOver36 = 1.0f / 36.0f;

// Raised by every details decision; each call hands its own value down.
std::atomic<int64_t> detail_cache_generation{1};

// Relaxed order suffices because these are tallies only and no other data is published through
// them.
inline void bump(std::atomic<int64_t>& c, int64_t by = 1) { c.fetch_add(by, std::memory_order_relaxed); }

// --- The per-thread details cache. ---

struct DetailEntry {
    // The key is board, plies and n; the cube states themselves are not part of it, so generation
    // is what separates one decision's entries from another's.
    Board board;
    int32_t plies;
    int32_t n;
    // False in a freshly calloc'd table, so zeroed slots read as empty.
    bool valid;
    // An entry may hold values without probabilities when it was stored by a caller that did not
    // ask for them.
    bool has_probs;
    int64_t generation;
    float values[kMaxCachedValues];
    Probs probs;
};

// Open addressing over a fixed array with a probe window of 4 slots; nothing is ever deleted, and
// stale generations count as free.
class DetailCache {
public:
    // Must stay a power of two, because both lookup and store reduce the hash with & (kSize - 1).
    static constexpr uint64_t kSize = 8192;

    // Mixes plies, n and each of the 26 board entries, with a per-index multiplier and a rotate by
    // 7 between entries; negative counts are widened through uint32_t so that sign extension does
    // not spread into the high bits.
    static uint64_t hash(const Board& board, int32_t plies, int32_t n) {
        constexpr uint64_t G = 0x9E3779B97F4A7C15ULL;
        auto rotl = [](uint64_t v, int r) { return (v << r) | (v >> (64 - r)); };
        uint64_t h = static_cast<uint64_t>(plies) * G ^ static_cast<uint64_t>(n) * 0x517CC1B727220A95ULL ^
                     static_cast<uint64_t>(static_cast<uint32_t>(board[0])) * G;
        for (uint64_t k = 1; k < 26; ++k) h = rotl(h, 7) ^ static_cast<uint64_t>(static_cast<uint32_t>(board[k])) * (G + 7 * k);
        return rotl(h, 7);
    }

    // Returns null before the first store, because the table is allocated lazily.
    const DetailEntry* find(const Board& board, int32_t plies, int32_t n, int64_t generation, bool want_probs) const {
        if (!table_) return nullptr;
        const uint64_t home = hash(board, plies, n) & (kSize - 1);
        for (uint64_t i = 0; i < 4; ++i) {
            const DetailEntry& e = table_[(home + i) & (kSize - 1)];
            if (e.valid && e.generation == generation && e.plies == plies && e.n == n && e.board == board) {
                // A hit that lacks probabilities counts as a miss when they are wanted, so the
                // caller recomputes the node and stores it again with them.
                if (want_probs && !e.has_probs) return nullptr;
                return &e;
            }
        }
        return nullptr;
    }

    // Entries with n outside 1..64 are silently not cached.
    void store(const Board& board, int32_t n, int32_t plies, const float* values, const Probs* probs,
               int64_t generation) {
        if (n <= 0 || n > kMaxCachedValues) return;
        if (!table_) {
            // calloc zero-fills the memory, which makes every slot invalid until it is written.
            table_.reset(static_cast<DetailEntry*>(std::calloc(kSize, sizeof(DetailEntry))));
            if (!table_) throw std::bad_alloc();
        }
        // Takes the first slot in the window that is empty, holds an older generation or holds
        // this same key; when all four are live for other keys, the home slot is overwritten.
        const uint64_t home = hash(board, plies, n) & (kSize - 1);
        DetailEntry* slot = &table_[home];
        bool same_node = false;
        for (uint64_t i = 0; i < 4; ++i) {
            DetailEntry& e = table_[(home + i) & (kSize - 1)];
            const bool same = e.valid && e.generation == generation && e.plies == plies && e.n == n && e.board == board;
            if (!e.valid || e.generation != generation || same) {
                slot = &e;
                same_node = same;
                break;
            }
        }
        // Re-storing the same node without probabilities keeps the probabilities it already had
        // instead of discarding them.
        const bool keep_probs = same_node && slot->has_probs && probs == nullptr;
        slot->board = board;
        slot->plies = plies;
        slot->n = n;
        slot->valid = true;
        slot->generation = generation;
        std::copy_n(values, n, slot->values);
        if (probs != nullptr) {
            slot->probs = *probs;
            slot->has_probs = true;
        } else if (!keep_probs) {
            slot->has_probs = false;
        }
    }

private:
    struct Free {
        void operator()(DetailEntry* p) const { std::free(p); }
    };
    std::unique_ptr<DetailEntry[], Free> table_;
};

// One cache per thread, so lookups and stores need no locking; worker threads each fill their own.
DetailCache& detail_cache() {
    thread_local DetailCache cache;
    return cache;
}

// --- The details search. ---

struct DetailContext {
    const Strategy* strategy;
    // Null unless the strategy is a GamePlanStrategy; when set, it picks moves in place of plain
    // cubeless ranking.
    const GamePlanStrategy* plan_chooser;
    const Strategy* prefilter;
    int32_t n_threads;
    // Stamped on every store and required on every find.
    int64_t generation;
};

// The reserve avoids early regrowth for typical move counts; the object is reused through
// candidate_scratch.
struct CandidateScratch {
    BoardList candidates;
    PrefilterScratch prefilter;
    CandidateScratch() { candidates.reserve(32); }
};

// Per-thread pool of candidate buffers, taken and returned through a lease by each move choice.
thread_local ScratchStack<CandidateScratch> candidate_scratch;

// Cuts more than 16 candidates to the pre-filter's best 15, best first.
void prefilter_15(const Strategy* prefilter, const Board& board, CandidateScratch& s) {
    // A list of exactly 16 is left untouched.
    if (prefilter == nullptr || s.candidates.size() <= 16) return;
    prefilter_candidates(*prefilter, is_race(board), 15, s.candidates, s.prefilter);
}

// Finished boards get exact outcome probabilities from their game-over code instead of a network
// evaluation.
Probs candidate_probs(const Strategy& strategy, const Board& c) {
    const int code = check_game_over(c);
    return code != 0 ? terminal_probs(code) : strategy.evaluate_probs(c, is_race(c));
}

// The first candidate of highest cubeless equity.
size_t first_cubeless_max(const Strategy& strategy, const BoardList& candidates) {
    FirstMax<double> choice;
    for (size_t i = 0; i < candidates.size(); ++i) {
        choice.offer(i, cubeless_equity_double(candidate_probs(strategy, candidates[i])));
    }
    return static_cast<size_t>(choice.index());
}

// The move of the first two plies: chosen by cubeless judgement.
Board best_move_for_roll(const Board& board, int32_t d1, int32_t d2, const DetailContext& ctx) {
    // Used for both of the first two plies, so the moves recorded in the details are chosen
    // without looking at the cube.
    const auto lease = candidate_scratch.acquire();
    CandidateScratch& s = *lease;
    possible_moves(board, d1, d2, s.candidates);
    // A forced move skips the prefilter and the evaluation.
    if (s.candidates.size() == 1) return s.candidates[0];
    prefilter_15(ctx.prefilter, board, s);
    if (ctx.plan_chooser != nullptr) {
        const int i = ctx.plan_chooser->best_move_index_with_best_probs(s.candidates, board, nullptr, nullptr);
        // A negative index from the plan chooser falls back to the first candidate.
        return s.candidates[static_cast<size_t>(std::max(0, i))];
    }
    return s.candidates[first_cubeless_max(*ctx.strategy, s.candidates)];
}

void detail_cubeful_pre_roll(const Board& board, const CubeInfo* states, int32_t n, const DetailContext& ctx,
                             int32_t plies, bool parallel, float* out_values, Probs* out_probs);

// Everything that one node passes down to each of its roll branches; expanded holds n2 = 2n
// states.
struct DetailRollTask {
    const Board* board;
    int32_t plies;
    bool parallel;
    const DetailContext* ctx;
    const CubeInfo* expanded;  // seen from the opponent
    int32_t n2;
    const CubeInfo* states;  // the node's own
    int32_t n;
};

// Fills out_values with n2 roll-weighted child values seen from the opponent; the caller sums
// these over all rolls.
void detail_cubeful_roll(const DetailRollTask& t, int32_t roll_index, float* out_values, Probs* out_probs) {
    const RollEntry& roll = RollTable::entries[static_cast<size_t>(roll_index)];
    const float w = static_cast<float>(roll.weight);
    const DetailContext& ctx = *t.ctx;
    // Parallelism continues only while the child will have 3 or more plies: a node at plies 5 runs
    // its child at 4 in parallel, but one at plies 3 runs its child at 2 serially.
    const bool child_parallel = t.parallel && t.plies - 1 > 2;

    Board chosen;
    {
        // The lease lives only in this block; the chosen board is copied out before the recursive
        // call, which takes its own lease.
        const auto lease = candidate_scratch.acquire();
        CandidateScratch& s = *lease;
        possible_moves(*t.board, roll.die1, roll.die2, s.candidates);
        bump(cubeful_counters::move_gen_count);
        bump(cubeful_counters::total_candidates, static_cast<int64_t>(s.candidates.size()));
        size_t best = 0;
        if (s.candidates.size() > 1) {
            prefilter_15(ctx.prefilter, *t.board, s);
            // With a live cube state, candidates are ranked by cubeful equity under the node's
            // first state; otherwise by the plan chooser, then by cubeless equity.
            if (t.n >= 1 && t.states[0].cube_value > 0) {
                FirstMax<float> choice;
                for (size_t i = 0; i < s.candidates.size(); ++i) {
                    const Board& c = s.candidates[i];
                    choice.offer(i, cl2cf(candidate_probs(*ctx.strategy, c), t.states[0], position_cube_x(c)));
                }
                best = static_cast<size_t>(choice.index());
            } else if (ctx.plan_chooser != nullptr) {
                best = static_cast<size_t>(
                    std::max(0, ctx.plan_chooser->best_move_index_with_best_probs(s.candidates, *t.board, nullptr, nullptr)));
            } else {
                best = first_cubeless_max(*ctx.strategy, s.candidates);
            }
        }
        chosen = s.candidates[best];
    }

    // A move that ends the game gives exact values: the code is seen from the mover, so the
    // probabilities are inverted to the opponent's side before valuing the expanded states.
    const int code = check_game_over(chosen);
    if (code != 0) {
        // The probabilities are weighted by the same roll weight as the values, so the caller's
        // sum over rolls stays consistent.
        const Probs p = invert_probs(terminal_probs(code));
        for (int32_t j = 0; j < t.n2; ++j) out_values[j] = w * finished_state_value(p, t.expanded[j]);
        if (out_probs != nullptr) {
            for (size_t k = 0; k < 5; ++k) (*out_probs)[k] = w * p[k];
        }
        return;
    }
    float child_values[kSlots];
    Probs child_probs{};
    // The child sees the board from the opponent's side with one ply fewer, and returns n2 values
    // that are weighted here.
    detail_cubeful_pre_roll(flip_board(chosen), t.expanded, t.n2, ctx, t.plies - 1, child_parallel, child_values,
                            out_probs != nullptr ? &child_probs : nullptr);
    for (int32_t j = 0; j < t.n2; ++j) out_values[j] = w * child_values[j];
    if (out_probs != nullptr) {
        for (size_t k = 0; k < 5; ++k) (*out_probs)[k] = w * child_probs[k];
    }
}

// Writes n values, one per state, for the player on roll at this board, and optionally that
// player's outcome probabilities.
void detail_cubeful_pre_roll(const Board& board, const CubeInfo* states, int32_t n, const DetailContext& ctx,
                             int32_t plies, bool parallel, float* out_values, Probs* out_probs) {
    // Decides how an opponent's mean is turned into the player's value: negated in money play, or
    // complemented to 1 in a match, where values are winning chances.
    const bool money = n <= 0 || is_empty_state(states[0]) || states[0].is_money();
    DetailCache& cache = detail_cache();
    // Lookups need at least one state, because n = 0 is never stored.
    if (n >= 1) {
        if (const DetailEntry* e = cache.find(board, plies, n, ctx.generation, out_probs != nullptr)) {
            std::copy_n(e->values, n, out_values);
            if (out_probs != nullptr) *out_probs = e->probs;
            bump(cubeful_counters::cache_hit_count);
            return;
        }
    }
    // A finished position is valued exactly and cached even at deep plies.
    const int code = check_game_over(board);
    if (code != 0) {
        const Probs p = terminal_probs(code);
        for (int32_t i = 0; i < n; ++i) out_values[i] = finished_state_value(p, states[i]);
        if (out_probs != nullptr) *out_probs = p;
        cache.store(board, n, plies, out_values, &p, ctx.generation);
        return;
    }
    bump(cubeful_counters::leaf_count);

    CubeInfo expanded[kSlots];
    float values[kSlots];
    // At the horizon the position is evaluated once from the opponent's side and inverted, instead
    // of being searched further.
    if (plies <= 1) {
        // The race flag is taken from the unflipped board.
        Probs p = invert_probs(ctx.strategy->evaluate_probs(flip_board(board), is_race(board)));
        sanitize_probs(p, board);
        // The node's first state may fix the cube life for the whole node; each expanded state may
        // also override it individually below.
        const float base_x = n > 0 && !is_empty_state(states[0]) && states[0].cube_x_override >= 0.0f
                                 ? states[0].cube_x_override
                                 : position_cube_x(board);
        // The last argument differs from the internal-node call further down.
        expand_cube_states(states, n, false, expanded, false);
        for (int32_t j = 0; j < 2 * n; ++j) {
            const float x = expanded[j].cube_x_override >= 0.0f ? expanded[j].cube_x_override : base_x;
            values[j] = cube_rule_value(p, expanded[j], x);
        }
        // Reduces the 2n expanded values to one value per original state.
        apply_cube_actions(out_values, n, values, expanded);
        if (out_probs != nullptr) *out_probs = p;
        cache.store(board, n, plies, out_values, &p, ctx.generation);
        return;
    }

    bump(cubeful_counters::internal_count);
    poll_stop();
    // From here on, out_values needs room for only n entries, while every buffer below holds 2n.
    const int32_t n2 = 2 * n;
    expand_cube_states(states, n, false, expanded, true);
    DetailRollTask task{&board, plies, parallel, &ctx, expanded, n2, states, n};
    double sums[kSlots] = {};
    double prob_sums[5] = {};
    const bool want_probs = out_probs != nullptr;
    // Each roll writes into its own row, and the rows are summed afterwards in roll order, the
    // same order the serial branch adds them in.
    if (parallel && ctx.n_threads > 1) {
        float roll_values[RollTable::size][kSlots];
        Probs roll_probs[RollTable::size];
        parallel_for(RollTable::size, ctx.n_threads, [&](int32_t r) {
            detail_cubeful_roll(task, r, roll_values[r], want_probs ? &roll_probs[r] : nullptr);
        });
        // The 36-weight sums of the children are turned into means below.
        for (int32_t r = 0; r < RollTable::size; ++r) {
            for (int32_t j = 0; j < n2; ++j) sums[j] += roll_values[r][j];
            if (want_probs) {
                for (size_t k = 0; k < 5; ++k) prob_sums[k] += roll_probs[r][k];
            }
        }
    } else {
        float roll_values[kSlots];
        Probs roll_probs{};
        for (int32_t r = 0; r < RollTable::size; ++r) {
            detail_cubeful_roll(task, r, roll_values, want_probs ? &roll_probs : nullptr);
            for (int32_t j = 0; j < n2; ++j) sums[j] += roll_values[j];
            if (want_probs) {
                for (size_t k = 0; k < 5; ++k) prob_sums[k] += roll_probs[k];
            }
        }
    }
    // For example, an opponent mean of 0.3 winning chance gives the player 0.7 in a match; in
    // money play an opponent equity of 0.3 gives −0.3.
    for (int32_t j = 0; j < n2; ++j) {
        const float mean = static_cast<float>(sums[j]) * kOneOver36;
        values[j] = money ? -mean : 1.0f - mean;
    }
    Probs p{};
    if (want_probs) {
        Probs mean;
        for (size_t k = 0; k < 5; ++k) mean[k] = static_cast<float>(prob_sums[k]) * kOneOver36;
        // The mean of probabilities seen from the opponent is turned back to the player on roll.
        p = invert_probs(mean);
        *out_probs = p;
    }
    // The expanded states were built from the opponent's side for the children, so they are
    // flipped back before the cube actions are applied for this node's player.
    for (int32_t j = 0; j < n2; ++j) {
        if (!is_empty_state(expanded[j])) expanded[j] = flip_cube_info(expanded[j]);
    }
    apply_cube_actions(out_values, n, values, expanded);
    // Without requested probabilities, the store keeps whatever probabilities an earlier store of
    // this node left.
    cache.store(board, n, plies, out_values, want_probs ? &p : nullptr, ctx.generation);
}

// --- The decision with details. ---

// The value of a finished game for one state, from the side of the state;
// the code is seen from the side that moved.
float detail_terminal_value(int code, const CubeInfo& state) {
    return finished_state_value(invert_probs(terminal_probs(code)), state);
}

// State shared by all roll workers of one details call; the workers write only their own indices
// of details and row_values.
struct DetailsCall {
    const Board* board;
    CubeInfo state;
    int32_t n_plies;
    bool money;
    DetailContext ctx;
    CubeInfo children[4];  // seen from the opponent: ND, empty, DT, empty
    CubeDetails* details;
    // For each player roll, the four children's values from the opponent's side, already
    // multiplied by the roll weight.
    float row_values[RollTable::size][4];
};

// Converts a winning chance, with the given cube in play, to equity through the match equity table
// at the call's score.
float to_equity(const DetailsCall& call, float mwc, int32_t cube) {
    const CubeInfo& s = call.state;
    return mwc2eq(mwc, s.away1, s.away2, cube, s.is_crawford);
}

// Fills the replies' equities of one entry from the opponent's cube action.
void detail_branch_rolls(const DetailsCall& call, RollDetailEntry& entry, const float (*reply_values)[8],
                         const float* node_values, const CubeInfo* slots, int i_nd, int i_dt, int32_t cube_nd,
                         int32_t cube_dt) {
    // The reply equities are rescaled to the original cube: in money play a value at cube b is
    // scaled by b / c, so with c = 1 and b = 2 a value of 0.4 becomes 0.8.
    const CubeInfo& s = call.state;
    const int32_t c = s.cube_value;
    auto convert = [&](float x, int32_t b) {
        return call.money ? static_cast<float>(b) / static_cast<float>(c) * x : to_equity(call, x, b);
    };
    auto replies_from = [&](int slot, int32_t cube) {
        for (size_t k = 0; k < entry.opponent_rolls.size(); ++k) {
            entry.opponent_rolls[k].cubeful_equity = convert(reply_values[k][slot], cube);
        }
    };
    // An empty double slot means the opponent has no double available, so the no-double replies
    // are shown.
    if (is_empty_state(slots[i_dt])) {
        replies_from(i_nd, cube_nd);
        return;
    }
    const float nd = node_values[i_nd];
    float dt = node_values[i_dt];
    float dp;
    if (call.money) {
        // In money play the take value is worth twice the normalised value, and four times when a
        // beaver applies and the taker's side comes out ahead.
        dt *= 2.0f;
        if (slots[i_nd].beaver && dt < 0.0f) dt *= 2.0f;
        dp = 1.0f;
    } else {
        const CubeInfo& z = slots[i_nd];
        // In a match the pass value is the opponent's winning chance after cashing the current
        // cube.
        dp = met_after_win(z.away1, z.away2, z.cube_value, z.is_crawford);
    }
    // The opponent doubles only when not doubling is no better than both take and pass; written
    // negated, so a NaN value counts as no double.
    if (!(nd <= dt && nd <= dp)) {
        replies_from(i_nd, cube_nd);
    } else if (dp >= dt) {
        replies_from(i_dt, cube_dt);
    } else {
        // A pass ends the game, so this entry has no replies to show.
        entry.opponent_dp = true;
        entry.opponent_rolls.clear();
    }
}

// Handles one player roll a: it plays the cubeless-best move, then values it for the four child
// states and fills both the no-double and double/take entries.
void details_roll_worker(DetailsCall& call, int32_t a) {
    const RollEntry& roll = RollTable::entries[static_cast<size_t>(a)];
    const float w = static_cast<float>(roll.weight);
    const CubeInfo& s = call.state;
    const int32_t c = s.cube_value;
    // The taken cube is doubled with saturation.
    const int32_t c2 = doubled_cube(c);
    RollDetailEntry& nd = call.details->nd[static_cast<size_t>(a)];
    RollDetailEntry& dt = call.details->dt[static_cast<size_t>(a)];
    nd.detail.die1 = dt.detail.die1 = roll.die1;
    nd.detail.die2 = dt.detail.die2 = roll.die2;
    poll_stop();

    // Both entries share the same move and probabilities; they differ only in cube value and
    // ownership.
    const Board chosen = best_move_for_roll(*call.board, roll.die1, roll.die2, call.ctx);
    nd.detail.checkers = dt.detail.checkers = chosen;
    float* row = call.row_values[a];

    // A move that ends the game at once gives exact cubeless equities: under the Jacoby rule with
    // a centred cube, no-double counts only single games, as 2p − 1.
    const int code = check_game_over(chosen);
    if (code != 0) {
        nd.game_over = dt.game_over = true;
        const Probs p = terminal_probs(code);
        nd.detail.probs = dt.detail.probs = p;
        for (int j = 0; j < 4; ++j) row[j] = w * detail_terminal_value(code, call.children[j]);
        if (call.money) {
            nd.detail.cubeful_equity =
                s.jacoby && s.owner == CubeOwner::CENTERED ? 2.0f * p[0] - 1.0f : cubeless_equity(p);
            dt.detail.cubeful_equity = 2.0f * cubeless_equity(p);
        } else {
            nd.detail.cubeful_equity = to_equity(call, cubeless_mwc(p, s.away1, s.away2, c, s.is_crawford), c);
            dt.detail.cubeful_equity = to_equity(call, cubeless_mwc(p, s.away1, s.away2, c2, s.is_crawford), c2);
        }
        return;
    }

    const Board opponent_board = flip_board(chosen);
    float v[4];
    // At two plies the opponent's position is a one-ply horizon, so no per-reply details are
    // produced.
    if (call.n_plies == 2) {
        Probs q{};
        detail_cubeful_pre_roll(opponent_board, call.children, 4, call.ctx, 1, false, v, &q);
        nd.detail.probs = dt.detail.probs = invert_probs(q);
    } else {
        // The ND child's pair occupies slots 0 and 1, and the DT child's pair occupies slots 4 and
        // 5; the empty children fill the rest.
        CubeInfo slots[8];
        expand_cube_states(call.children, 4, false, slots, true);  // seen from the player
        nd.opponent_rolls.assign(RollTable::size, RollDetail{});
        dt.opponent_rolls.assign(RollTable::size, RollDetail{});
        float reply_values[RollTable::size][8];
        double sums[8] = {};
        double prob_sums[5] = {};
        for (int32_t k = 0; k < RollTable::size; ++k) {
            const RollEntry& reply = RollTable::entries[static_cast<size_t>(k)];
            RollDetail& rn = nd.opponent_rolls[static_cast<size_t>(k)];
            RollDetail& rd = dt.opponent_rolls[static_cast<size_t>(k)];
            rn.die1 = rd.die1 = reply.die1;
            rn.die2 = rd.die2 = reply.die2;
            const Board replied = best_move_for_roll(opponent_board, reply.die1, reply.die2, call.ctx);
            const Board player_view = flip_board(replied);
            rn.checkers = rd.checkers = player_view;
            Probs reply_probs{};
            const int reply_code = check_game_over(replied);
            if (reply_code != 0) {
                // A reply that ends the game is valued exactly, inverted from the opponent who
                // moved.
                for (int j = 0; j < 8; ++j) reply_values[k][j] = detail_terminal_value(reply_code, slots[j]);
                reply_probs = invert_probs(terminal_probs(reply_code));
            } else {
                // The search resumes at the player's turn, two plies lower, and runs serially
                // inside this worker.
                detail_cubeful_pre_roll(player_view, slots, 8, call.ctx, call.n_plies - 2, false, reply_values[k],
                                        &reply_probs);
            }
            rn.probs = rd.probs = reply_probs;
            for (int j = 0; j < 8; ++j) sums[j] += static_cast<double>(reply.weight) * reply_values[k][j];
            for (size_t q = 0; q < 5; ++q) prob_sums[q] += static_cast<double>(reply.weight) * reply_probs[q];
        }
        Probs mean;
        // The probabilities are averaged over the table's total weight, while the values below use
        // 1/36.
        for (size_t q = 0; q < 5; ++q) mean[q] = static_cast<float>(prob_sums[q] / RollTable::total_weight);
        nd.detail.probs = dt.detail.probs = mean;

        float opponent_values[8];
        for (int j = 0; j < 8; ++j) {
            // Flips the player's mean into the opponent's view, by negation in money play or by
            // complement in a match.
            const float m = static_cast<float>(sums[j]) * kOneOver36;
            opponent_values[j] = call.money ? -m : 1.0f - m;
        }
        // The slots are turned to the opponent's side, so that apply_cube_actions resolves the
        // opponent's cube action for each child.
        CubeInfo opponent_slots[8];
        for (int j = 0; j < 8; ++j) {
            opponent_slots[j] = is_empty_state(slots[j]) ? slots[j] : flip_cube_info(slots[j]);
        }
        // Leaves one opponent value for each of the four children, in the order ND, empty, DT,
        // empty.
        apply_cube_actions(v, 4, opponent_values, opponent_slots);
        detail_branch_rolls(call, nd, reply_values, opponent_values, opponent_slots, 0, 1, c, c2);
        // Under double/take the opponent owns a cube of c2 and could redouble to 2 × c2.
        detail_branch_rolls(call, dt, reply_values, opponent_values, opponent_slots, 4, 5, c2, doubled_cube(c2));
    }
    // Money equities are negated back to the player and normalised to the current cube, so the
    // take value is doubled.
    if (call.money) {
        nd.detail.cubeful_equity = -v[0];
        dt.detail.cubeful_equity = -2.0f * v[2];
    } else {
        nd.detail.cubeful_equity = to_equity(call, 1.0f - v[0], c);
        dt.detail.cubeful_equity = to_equity(call, 1.0f - v[2], c2);
    }
    // Weighted by the roll so that the caller's plain sum divided by 36 gives the mean.
    for (int j = 0; j < 4; ++j) row[j] = w * v[j];
}

}  // namespace

// Requires n_plies in 2..kMaxDetailPlies, and fills details.nd and details.dt with one entry per
// roll of the table.
CubeDecision cube_decision_nply_with_details(const Board& board, const CubeInfo& cube_info, const Strategy& strategy,
                                             int32_t n_plies, const MoveFilter& /*move_filter*/, int32_t n_threads,
                                             CubeDetails& details, const Strategy* prefilter) {
    if (n_plies < 2 || n_plies > kMaxDetailPlies) {
        throw std::invalid_argument("cube decision details need n_plies from 2 to " +
                                    std::to_string(kMaxDetailPlies) + ", got " + std::to_string(n_plies));
    }
    DetailsCall call;
    call.board = &board;
    call.state = cube_info;
    call.n_plies = n_plies;
    call.money = cube_info.is_money();
    call.ctx.strategy = &strategy;
    call.ctx.plan_chooser = dynamic_cast<const GamePlanStrategy*>(&strategy);
    call.ctx.prefilter = prefilter;
    call.ctx.n_threads = n_threads;
    // fetch_add returns the old value, so each call gets a value no earlier call used, and starts
    // at 2.
    call.ctx.generation = detail_cache_generation.fetch_add(1) + 1;

    // The double/take branch: the cube is doubled and owned by the opponent, who then moves with
    // it.
    CubeInfo dt_state = cube_info;
    dt_state.cube_value = doubled_cube(cube_info.cube_value);
    dt_state.owner = CubeOwner::OPPONENT;
    call.children[0] = flip_cube_info(cube_info);
    call.children[1] = empty_state();
    call.children[2] = flip_cube_info(dt_state);
    call.children[3] = empty_state();

    // Both lists are sized before any worker starts, so workers only write into existing entries.
    details.nd.assign(RollTable::size, RollDetailEntry{});
    details.dt.assign(RollTable::size, RollDetailEntry{});
    call.details = &details;

    // Two-ply work per roll is only one leaf evaluation, so threads are used only from three plies
    // up.
    if (n_threads >= 2 && n_plies >= 3) {
        parallel_for(RollTable::size, n_threads, [&](int32_t a) { details_roll_worker(call, a); });
    } else {
        for (int32_t a = 0; a < RollTable::size; ++a) details_roll_worker(call, a);
    }
    double sums[4] = {};
    for (int32_t a = 0; a < RollTable::size; ++a) {
        for (int j = 0; j < 4; ++j) sums[j] += call.row_values[a][j];
    }
    float values[4];
    // Averages the opponent's child values and turns them into the player's no-double and take
    // values.
    for (int j = 0; j < 4; ++j) {
        const float mean = static_cast<float>(sums[j]) * kOneOver36;
        values[j] = call.money ? -mean : 1.0f - mean;
    }
    // Only slots 0 (ND) and 2 (DT) matter, because slots 1 and 3 are the empty children.
    return decide_from_branches(cube_info, values[0], values[2]);
}

}  // namespace ravek
