/*
 * Values post-move boards by looking several plies ahead and uses those values to choose moves.
 * Each public call first takes a Snapshot of the replaceable members under the lock and then works
 * only with that copy. By default a board is valued by the cubeful pre-roll search, run from the
 * opponent's side with one dead money cube. With a filter strategy or full-depth opponent search
 * it is valued by this file's cached expectimax instead: evaluate_nply_cached averages
 * evaluate_roll over the rolls, and each roll searches the chosen reply one ply less deep. Move
 * choice narrows the candidates stage by stage with select_survivors and then scores the survivors
 * at full depth, in parallel where allowed.
 */
#include "search/multiply_strategy.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "bearoff/bearoff_db.h"
#include "bearoff/bearoff_strategy.h"
#include "core/argmax.h"
#include "core/board.h"
#include "core/hash_mix.h"
#include "core/movegen.h"
#include "core/scratch_stack.h"
#include "core/stop.h"
#include "cube/cube_theory.h"
#include "cube/cubeful_rules.h"
#include "search/cubeful_search.h"
#include "runtime/position_cache.h"
#include "search/reply_prefilter.h"
#include "core/roll_table.h"
#include "runtime/threadpool.h"

namespace ravek {

namespace {

// Placeholder equity far below any cubeless equity, for entries a stage has not scored yet.
constexpr double kWorst = -1e30;

// Orders the survivors by equity, best first, and keeps those within
// `threshold` of the best, at most max_moves and at least one.
void select_survivors(std::vector<int32_t>& survivors, const std::vector<double>& equity, int32_t max_moves,
                      float threshold) {
    // Precondition: survivors is not empty. std::sort is not stable, so the order of equal
    // equities is unspecified. Example: equities 0.30, 0.20 and 0.10 with threshold 0.16 keep the
    // first two, since 0.30 - 0.10 = 0.20 exceeds 0.16.
    std::sort(survivors.begin(), survivors.end(),
              [&](int32_t a, int32_t b) { return equity[static_cast<size_t>(a)] > equity[static_cast<size_t>(b)]; });
    const double best = equity[static_cast<size_t>(survivors[0])];
    // Starts at 1 so the best candidate survives even when max_moves is below 1.
    size_t keep = 1;
    while (keep < survivors.size() && static_cast<int32_t>(keep) < max_moves &&
           best - equity[static_cast<size_t>(survivors[keep])] <= threshold) {
        ++keep;
    }
    survivors.resize(keep);
}

// The position of the first strictly highest value.
size_t first_max(const std::vector<double>& values) {
    FirstMax<double> choice;
    for (size_t i = 0; i < values.size(); ++i) choice.offer(i, values[i]);
    return static_cast<size_t>(choice.index());
}

// Lists one roll's reply generation reuses; they come from a per-thread scratch stack so buffers
// are not reallocated on every node.
struct ReplyScratch {
    BoardList replies;
    PrefilterScratch prefilter;
    std::vector<double> equities;
    ReplyScratch() { replies.reserve(32); }
};

}  // namespace

// Example: filter {8, 0.16} at 4 plies gives {1, 8, 0.16} and {3, max(2, 16 / 5 = 3) = 3,
// max(0.01, 0.04) = 0.04}; the division is integer division.
std::vector<FilterStage> build_filter_chain(const MoveFilter& filter, int32_t n_plies) {
    std::vector<FilterStage> chain;
    if (n_plies <= 1) return chain;
    chain.push_back({1, filter.max_moves, filter.threshold});
    if (n_plies >= 4) {
        chain.push_back({n_plies - 1, std::max(2, (2 * filter.max_moves) / 5),
                         std::max(0.01f, filter.threshold * 0.25f)});
    }
    return chain;
}

MultiPlyStrategy::MultiPlyStrategy(std::shared_ptr<Strategy> base, int32_t n_plies, MoveFilter filter,
                                   bool full_depth_opponent, bool parallel_evaluate, int32_t parallel_threads)
    : MultiPlyStrategy(std::move(base), nullptr, n_plies, filter, full_depth_opponent, parallel_evaluate,
                       parallel_threads) {}

// The given strategies are kept as originals so that detaching a bearoff database can restore
// them; the chain is built from the sanitised filter_, not from the argument.
MultiPlyStrategy::MultiPlyStrategy(std::shared_ptr<Strategy> base, std::shared_ptr<Strategy> filter_strategy,
                                   int32_t n_plies, MoveFilter filter, bool full_depth_opponent,
                                   bool parallel_evaluate, int32_t parallel_threads)
    : n_plies_(std::max(1, n_plies)),
      filter_{std::max(1, filter.max_moves), filter.threshold < 0.0f ? 0.0f : filter.threshold},
      full_depth_opponent_(full_depth_opponent),
      parallel_evaluate_(parallel_evaluate),
      parallel_threads_(parallel_threads),
      original_base_(std::move(base)),
      original_filter_(std::move(filter_strategy)) {
    if (!original_base_) throw std::invalid_argument("MultiPlyStrategy needs a base strategy");
    filter_chain_ = build_filter_chain(filter_, n_plies_);
    base_ = original_base_;
    filter_strategy_ = original_filter_;
}

MultiPlyStrategy::~MultiPlyStrategy() = default;

// Copying the shared pointers under the lock keeps every member alive for the whole call, even if
// another thread replaces it meanwhile; the seed is mixed after the lock is released.
MultiPlyStrategy::Snapshot MultiPlyStrategy::snapshot() const {
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(members_);
        s.base = base_;
        s.filter_strategy = filter_strategy_;
        s.prefilter = prefilter_;
        s.db = db_;
        s.cache_enabled = cache_enabled_;
    }
    // Cached values depend on every evaluator of the search, so each one's
    // identity enters the key; ids are never reused, unlike addresses.
    uint64_t seed = ravek::answer_identity(s.base.get());
    seed = hash_mix(seed, ravek::answer_identity(s.filter_strategy.get()));
    seed = hash_mix(seed, ravek::answer_identity(s.prefilter.get()));
    seed = hash_mix(seed, bearoff_identity(s.db.get()));
    s.leaf_seed = seed;
    return s;
}

// Mixing in the leaf seed makes the identity change whenever a member the answers depend on is
// replaced.
uint64_t MultiPlyStrategy::answer_identity() const { return hash_mix(instance_id(), snapshot().leaf_seed); }

bool MultiPlyStrategy::cache_enabled() const {
    std::lock_guard<std::mutex> lock(members_);
    return cache_enabled_;
}

void MultiPlyStrategy::set_cache_enabled(bool enabled) {
    std::lock_guard<std::mutex> lock(members_);
    cache_enabled_ = enabled;
}

void MultiPlyStrategy::set_move_filter(std::shared_ptr<Strategy> prefilter) {
    std::lock_guard<std::mutex> lock(members_);
    prefilter_ = std::move(prefilter);
}

// Only the current members are wrapped; one that is already a BearoffStrategy is kept as it is,
// and a null filter strategy stays null.
void MultiPlyStrategy::set_bearoff_db(std::shared_ptr<const BearoffDB> db) {
    std::lock_guard<std::mutex> lock(members_);
    db_ = db;
    if (!db) {
        base_ = original_base_;
        filter_strategy_ = original_filter_;
        return;
    }
    auto wrap = [&](const std::shared_ptr<Strategy>& s) -> std::shared_ptr<Strategy> {
        if (!s || dynamic_cast<const BearoffStrategy*>(s.get()) != nullptr) return s;
        return std::make_shared<BearoffStrategy>(s, db);
    };
    base_ = wrap(base_);
    filter_strategy_ = wrap(filter_strategy_);
}

void multipy_set_bearoff_db(MultiPlyStrategy& strategy, std::shared_ptr<const BearoffDB> db) {
    strategy.set_bearoff_db(std::move(db));
}

std::shared_ptr<Strategy> MultiPlyStrategy::base() const {
    std::lock_guard<std::mutex> lock(members_);
    return base_;
}

std::shared_ptr<Strategy> MultiPlyStrategy::filter_strategy() const {
    std::lock_guard<std::mutex> lock(members_);
    return filter_strategy_;
}

// Example: 16 hardware threads, parallel_threads_ 0, plies 3: min(16, 16) = 16, then min(16, 4 *
// 2) = 8. At one ply no depth cap applies. Values above the hardware count are clamped here.
int32_t MultiPlyStrategy::worker_count(int32_t plies) const {
    if (!parallel_evaluate_) return 1;
    const int32_t hw = hardware_threads();
    const int32_t p = parallel_threads_ < 1 ? hw : parallel_threads_;
    int32_t t = std::min(hw, p);
    if (plies > 1) t = std::min(t, 4 * std::max(plies - 1, 1));
    return t;
}

// Affects only the calling thread's caches, plus the shared hit and miss counters.
void MultiPlyStrategy::clear_cache() {
    nply_cache().clear();
    clear_cubeful_cache();
    reset_nply_cache_counters();
}

uint64_t MultiPlyStrategy::cache_size() { return nply_cache().count(); }
uint64_t MultiPlyStrategy::cache_hits() { return static_cast<uint64_t>(nply_cache_hits.load()); }
uint64_t MultiPlyStrategy::cache_misses() { return static_cast<uint64_t>(nply_cache_misses.load()); }

// True only for a loaded database whose range contains the board.
bool MultiPlyStrategy::exact_bearoff(const Snapshot& s, const Board& board) const {
    return s.db && s.db->is_loaded() && s.db->is_bearoff(board);
}

// --- Evaluation of one post-move board. ---

Probs MultiPlyStrategy::evaluate_at(const Snapshot& s, const Board& board, const Board& pre_move, int32_t plies,
                                    bool parallel, bool deep_prefilter) const {
    // The hybrid form and full-depth opponent search need the expectimax; every other case goes to
    // the cubeful search, which turns the parallel flag into a thread count.
    if (s.filter_strategy || full_depth_opponent_) return evaluate_nply_cached(s, board, pre_move, plies, parallel);
    return evaluate_plies(s, board, pre_move, plies, parallel ? worker_count(plies) : 1, deep_prefilter);
}

bool MultiPlyStrategy::shallow_answer(const Snapshot& s, const Board& board, const Board& pre_move, int32_t plies,
                                      Probs& out) const {
    // The checks run in this order, so an exact bearoff board is answered from the database even
    // at one ply, and a finished board at one ply is left to the base.
    if (exact_bearoff(s, board)) {
        out = s.db->lookup_probs(board, true);
        sanitize_probs(out, board);
        return true;
    }
    if (plies <= 1) {
        out = s.base->evaluate_board(board, pre_move);
        sanitize_probs(out, board);
        return true;
    }
    const int code = check_game_over(board);
    if (code != 0) {
        out = terminal_probs(code);
        return true;
    }
    return false;
}

// The board is the mover's post-move position; flipping it gives the opponent's pre-roll position.
// With the dead money cube, the search's averaged probabilities are the cubeless ones; its equity
// output is discarded.
Probs MultiPlyStrategy::evaluate_plies(const Snapshot& s, const Board& board, const Board& pre_move, int32_t plies,
                                       int32_t n_threads, bool deep_prefilter) const {
    Probs answer;
    if (shallow_answer(s, board, pre_move, plies, answer)) return answer;
    const CubeInfo dead = dead_money_cube();
    float equity = 0.0f;
    Probs opponent{};
    cubeful_equities_pre_roll(flip_board(board), &dead, 1, *s.base, plies, &equity, n_threads, s.prefilter.get(),
                              &opponent, deep_prefilter);
    // The opponent's probabilities are inverted back to the view of the side that just moved.
    Probs p = invert_probs(opponent);
    sanitize_probs(p, board);
    return p;
}

Probs MultiPlyStrategy::evaluate_nply_cached(const Snapshot& s, const Board& board, const Board& pre_move,
                                             int32_t plies, bool parallel) const {
    Probs answer;
    if (shallow_answer(s, board, pre_move, plies, answer)) return answer;
    poll_stop();

    // The key covers depth, the leaf seed and the search mode, so entries of different depths or
    // evaluators never collide. A lookup either returns finished probabilities or hands out a
    // claim, which is passed on to store_position through claim.release().
    uint64_t key = 0;
    SharedPositionCache::Entry* claimed = nullptr;
    if (s.cache_enabled) {
        key = nply_position_key(board, plies, s.leaf_seed, full_depth_opponent_);
        const PositionLookup found = lookup_position(key, board);
        if (found.probs) return *found.probs;
        claimed = found.claim;
    } else {
        // With the cache off, every node still counts as a miss.
        count_nply_cache_miss();
    }
    SharedClaim claim(claimed);

    // The opponent is on roll in before_roll, and each roll is evaluated from there.
    const Board before_roll = flip_board(board);
    Probs per_roll[RollTable::size];
    // Never more threads than the 21 rolls.
    const int32_t h = parallel ? std::min(worker_count(plies), RollTable::size) : 1;
    if (h >= 2) {
        parallel_for(RollTable::size, h,
                     [&](int32_t r) { per_roll[r] = evaluate_roll(s, before_roll, plies, r); });
    } else {
        for (int32_t r = 0; r < RollTable::size; ++r) per_roll[r] = evaluate_roll(s, before_roll, plies, r);
    }
    // Sums are taken in double and in roll order after all rolls finish, so the result does not
    // depend on how many threads computed per_roll.
    double sums[5] = {};
    for (int32_t r = 0; r < RollTable::size; ++r) {
        const double w = RollTable::entries[static_cast<size_t>(r)].weight;
        for (size_t k = 0; k < 5; ++k) sums[k] += w * per_roll[r][k];
    }
    Probs result;
    for (size_t k = 0; k < 5; ++k) result[k] = static_cast<float>(sums[k] / RollTable::total_weight);
    sanitize_probs(result, board);

    if (s.cache_enabled) store_position(key, board, result, claim.release());
    return result;
}

Probs MultiPlyStrategy::evaluate_roll(const Snapshot& s, const Board& before_roll, int32_t plies,
                                      int32_t roll_index) const {
    const RollEntry& roll = RollTable::entries[static_cast<size_t>(roll_index)];
    thread_local ScratchStack<ReplyScratch> stack;
    const auto frame = stack.acquire();
    ReplyScratch& sc = *frame;

    possible_moves(before_roll, roll.die1, roll.die2, sc.replies);
    // The pre-filter runs only when there are more than prefilter_threshold_ (20) replies and
    // trims them to prefilter_keep_ (15).
    if (s.prefilter && static_cast<int32_t>(sc.replies.size()) > prefilter_threshold_) {
        prefilter_candidates(*s.prefilter, is_race(before_roll), static_cast<size_t>(prefilter_keep_), sc.replies,
                             sc.prefilter);
    }

    // A reply is searched one ply shallower from the opponent's side, without inner parallelism.
    // The result is the opponent's probabilities, which callers invert.
    auto value_of = [&](const Board& reply) {
        const int code = check_game_over(reply);
        return code != 0 ? terminal_probs(code) : evaluate_nply_cached(s, reply, before_roll, plies - 1, false);
    };

    // With a single legal reply no choice is needed, so that reply is searched without ranking.
    if (sc.replies.size() == 1) return invert_probs(value_of(sc.replies[0]));

    // Full-depth opponent search: every reply is searched at plies - 1, and the opponent takes the
    // one that leaves the side that moved the lowest cubeless equity. Strict < keeps the earliest
    // reply on ties.
    if (full_depth_opponent_ && plies >= 3) {
        // The recursion reuses this thread's lists: work from a copy.
        const BoardList replies = sc.replies;
        std::vector<Probs> inverted(replies.size());
        // Same rule as worker_count one ply deeper: e.g. 16 hardware threads at plies 4 gives
        // min(16, 4 * 2) = 8.
        int32_t g = 1;
        if (parallel_evaluate_) {
            const int32_t hw = hardware_threads();
            g = std::min(hw, parallel_threads_ < 1 ? hw : parallel_threads_);
            g = std::min(g, 4 * std::max(plies - 2, 1));
        }
        const int32_t c = std::min(static_cast<int32_t>(replies.size()), g);
        auto one = [&](int32_t i) { inverted[static_cast<size_t>(i)] = invert_probs(value_of(replies[static_cast<size_t>(i)])); };
        if (c >= 2) {
            parallel_for(static_cast<int32_t>(replies.size()), c, one);
        } else {
            for (int32_t i = 0; i < static_cast<int32_t>(replies.size()); ++i) one(i);
        }
        size_t chosen = 0;
        double lowest = 1e30;
        for (size_t i = 0; i < inverted.size(); ++i) {
            const double e = cubeless_equity_double(inverted[i]);
            if (e < lowest) {
                lowest = e;
                chosen = i;
            }
        }
        return inverted[chosen];
    }

    // Otherwise the opponent's reply is picked by one-ply ranking, with the filter strategy when
    // present, and only that reply is searched deeper. A negative index falls back to the first
    // reply.
    if (plies != 2 || s.filter_strategy) {
        const Strategy& chooser = s.filter_strategy ? *s.filter_strategy : *s.base;
        sc.equities.resize(sc.replies.size());
        const int idx = chooser.evaluate_candidates(sc.replies, before_roll, sc.equities.data());
        const Board chosen = sc.replies[static_cast<size_t>(std::max(0, idx))];
        return invert_probs(value_of(chosen));
    }

    // At exactly 2 plies without a filter strategy, the base's own best-reply probabilities are
    // the one-ply leaf, so the chosen reply is not evaluated a second time.
    Probs p{};
    const int idx = s.base->best_move_index_with_best_probs(sc.replies, before_roll, nullptr, &p);
    if (idx >= 0 && static_cast<size_t>(idx) < sc.replies.size()) sanitize_probs(p, sc.replies[static_cast<size_t>(idx)]);
    return invert_probs(p);
}

// --- Strategy operations. ---

double MultiPlyStrategy::evaluate(const Board& post_move, bool is_race) const {
    // The board stands in as its own pre-move, and only depths above 2 run in parallel.
    if (n_plies_ == 1) return base()->evaluate(post_move, is_race);
    const Snapshot s = snapshot();
    return cubeless_equity_double(
        evaluate_at(s, post_move, post_move, n_plies_, parallel_evaluate_ && n_plies_ > 2, false));
}

Probs MultiPlyStrategy::evaluate_board(const Board& post_move, const Board& pre_move) const {
    if (n_plies_ == 1) return base()->evaluate_board(post_move, pre_move);
    const Snapshot s = snapshot();
    return evaluate_at(s, post_move, pre_move, n_plies_, parallel_evaluate_ && n_plies_ > 2, false);
}

Probs MultiPlyStrategy::evaluate_probs(const Board& post_move, bool is_race) const {
    if (n_plies_ == 1) return base()->evaluate_probs(post_move, is_race);
    const Snapshot s = snapshot();
    return evaluate_at(s, post_move, post_move, n_plies_, parallel_evaluate_ && n_plies_ > 2, false);
}

// Empty lists give -1 and a single candidate gives 0 before any snapshot is taken.
int MultiPlyStrategy::best_move_index(const BoardList& candidates, const Board& pre_move) const {
    if (candidates.empty()) return -1;
    if (candidates.size() == 1) return 0;
    const Snapshot s = snapshot();
    if (n_plies_ == 1) return s.base->best_move_index(candidates, pre_move);

    const size_t n = candidates.size();
    std::vector<int32_t> survivors(n);
    for (size_t i = 0; i < n; ++i) survivors[i] = static_cast<int32_t>(i);
    std::vector<double> equity(n, kWorst);
    for (const FilterStage& stage : filter_chain_) {
        if (survivors.size() < 2) break;
        // The one-ply stage scores all n candidates in one call, so evaluate_candidates must write
        // n equities.
        if (stage.ply <= 1) {
            const Strategy& chooser = s.filter_strategy ? *s.filter_strategy : *s.base;
            chooser.evaluate_candidates(candidates, pre_move, equity.data());
        } else {
            // Deeper stages score only the survivors, at the stage's depth with the deep
            // pre-filter on.
            for (int32_t i : survivors) {
                equity[static_cast<size_t>(i)] = cubeless_equity_double(
                    evaluate_at(s, candidates[static_cast<size_t>(i)], pre_move, stage.ply, false, true));
            }
        }
        select_survivors(survivors, equity, stage.max_moves, stage.threshold);
    }
    if (survivors.size() == 1) return survivors[0];

    std::vector<double> final_equity(survivors.size(), kWorst);
    auto one = [&](int32_t k) {
        const Board& c = candidates[static_cast<size_t>(survivors[static_cast<size_t>(k)])];
        final_equity[static_cast<size_t>(k)] = cubeless_equity_double(evaluate_at(s, c, pre_move, n_plies_, false, true));
    };
    const int32_t count = static_cast<int32_t>(survivors.size());
    const int32_t c = std::min(count, worker_count(n_plies_));
    if (parallel_evaluate_ && n_plies_ >= 3 && c >= 2) {
        parallel_for(count, c, one);
    } else {
        for (int32_t k = 0; k < count; ++k) one(k);
    }
    // On equal final equities, first_max returns the survivor that comes first in the order the
    // last stage left.
    return survivors[first_max(final_equity)];
}

// Returns 0 for an empty list too. Only the single filter_ stage is applied here, not the chain,
// and each final evaluation may run in parallel internally.
int MultiPlyStrategy::best_move_index_by_race(const BoardList& candidates, bool is_race) const {
    if (candidates.size() <= 1) return 0;
    const Snapshot s = snapshot();
    if (n_plies_ == 1) return s.base->best_move_index_by_race(candidates, is_race);
    const Strategy& chooser = s.filter_strategy ? *s.filter_strategy : *s.base;
    const size_t n = candidates.size();
    std::vector<double> equity(n);
    for (size_t i = 0; i < n; ++i) equity[i] = chooser.evaluate(candidates[i], is_race);
    std::vector<int32_t> kept(n);
    for (size_t i = 0; i < n; ++i) kept[i] = static_cast<int32_t>(i);
    select_survivors(kept, equity, filter_.max_moves, filter_.threshold);
    if (kept.size() == 1) return kept[0];
    std::vector<double> final_equity(kept.size(), kWorst);
    for (size_t k = 0; k < kept.size(); ++k) {
        const Board& c = candidates[static_cast<size_t>(kept[k])];
        final_equity[k] = cubeless_equity_double(evaluate_at(s, c, c, n_plies_, parallel_evaluate_ && n_plies_ > 2, false));
    }
    return kept[first_max(final_equity)];
}

int MultiPlyStrategy::best_move_index_cubeful(const BoardList& candidates, const Board& pre_move,
                                              const CubeInfo& cube, float cube_x) const {
    return cubeful_index_by_indices(*this, candidates, pre_move, cube, cube_x, -1);
}

void MultiPlyStrategy::best_move_indices_cubeful(const BoardList& candidates, const Board& pre_move,
                                                 const CubeInfo* infos, int n_infos, float cube_x,
                                                 int* out_indices) const {
    if (trivial_cubeful_choice(candidates, n_infos, out_indices)) return;
    const Snapshot s = snapshot();
    if (n_plies_ == 1) {
        s.base->best_move_indices_cubeful(candidates, pre_move, infos, n_infos, cube_x, out_indices);
        return;
    }
    // filter_chain_ has at least its one-ply stage here, because n_plies_ is 2 or more.
    const size_t n = candidates.size();
    const Strategy& chooser = s.filter_strategy ? *s.filter_strategy : *s.base;
    std::vector<Probs> probs(n);
    // One-ply probabilities for every candidate, which cl2cf turns into each state's cubeful
    // score.
    chooser.best_move_index_with_probs(candidates, pre_move, nullptr, probs.data());
    for (size_t i = 0; i < n; ++i) sanitize_probs(probs[i], candidates[i]);

    // First stage: the union, over the cube states, of each state's leading
    // candidates by cubeful equity.
    const FilterStage& first = filter_chain_.front();
    std::vector<int32_t> survivors;
    std::vector<int32_t> order(n);
    std::vector<double> score(n);
    for (int k = 0; k < n_infos; ++k) {
        for (size_t i = 0; i < n; ++i) {
            order[i] = static_cast<int32_t>(i);
            score[i] = cl2cf(probs[i], infos[k], cube_x);
        }
        std::sort(order.begin(), order.end(),
                  [&](int32_t a, int32_t b) { return score[static_cast<size_t>(a)] > score[static_cast<size_t>(b)]; });
        const double best = score[static_cast<size_t>(order[0])];
        int32_t taken = 0;
        // A candidate enters the union when it is within the threshold for at least one state;
        // duplicates are skipped, so the union keeps the order of first appearance.
        for (int32_t i : order) {
            if (taken >= first.max_moves || best - score[static_cast<size_t>(i)] > first.threshold) break;
            ++taken;
            if (std::find(survivors.begin(), survivors.end(), i) == survivors.end()) survivors.push_back(i);
        }
    }
    // Empty only when no state was ranked, in which case it falls back to order[0].
    if (survivors.empty()) survivors.push_back(order[0]);

    std::vector<double> equity(n, kWorst);
    // Middle stages rank by cubeless equity, the same way best_move_index does.
    for (size_t st = 1; st < filter_chain_.size() && survivors.size() >= 2; ++st) {
        const FilterStage& stage = filter_chain_[st];
        for (int32_t i : survivors) {
            equity[static_cast<size_t>(i)] = cubeless_equity_double(
                evaluate_at(s, candidates[static_cast<size_t>(i)], pre_move, stage.ply, false, true));
        }
        select_survivors(survivors, equity, stage.max_moves, stage.threshold);
    }
    if (survivors.size() == 1) {
        std::fill(out_indices, out_indices + n_infos, survivors[0]);
        return;
    }

    // Final stage: the opponent's cubeful equity after each survivor, with the
    // base as leaf strategy; states go in groups the search's depth allows.
    std::vector<CubeInfo> flipped(static_cast<size_t>(n_infos));
    for (int k = 0; k < n_infos; ++k) flipped[static_cast<size_t>(k)] = flip_cube_info(infos[k]);
    int32_t group = std::min(n_infos, kMaxPreRollStates);
    while (group > 1 && cubeful_max_plies(group) < n_plies_) group /= 2;
    const size_t count = survivors.size();
    std::vector<float> values(count * static_cast<size_t>(n_infos));
    // Each survivor gets its own row of n_infos values, so parallel workers never write to the
    // same element. Each search runs single-threaded, because the parallelism is across survivors.
    auto one = [&](int32_t j) {
        const Board opponent_view = flip_board(candidates[static_cast<size_t>(survivors[static_cast<size_t>(j)])]);
        float* out = values.data() + static_cast<size_t>(j) * static_cast<size_t>(n_infos);
        for (int32_t k = 0; k < n_infos; k += group) {
            cubeful_equities_pre_roll(opponent_view, flipped.data() + k, std::min(group, n_infos - k), *s.base,
                                      n_plies_, out + k, 1, s.prefilter.get(), nullptr, true);
        }
    };
    const int32_t hw = hardware_threads();
    // A parallel_threads_ setting above the hardware count is clamped to it.
    const int32_t p = (parallel_threads_ < 1 || parallel_threads_ > hw) ? hw : parallel_threads_;
    const int32_t h = std::min({static_cast<int32_t>(count), 4 * std::max(n_plies_ - 1, 1), p});
    if (parallel_evaluate_ && n_plies_ > 2 && h > 1) {
        parallel_for(static_cast<int32_t>(count), h, one);
    } else {
        for (int32_t j = 0; j < static_cast<int32_t>(count); ++j) one(j);
    }
    // Each state takes the survivor that leaves the opponent the lowest cubeful value. Strict <
    // keeps the earliest survivor on ties.
    for (int k = 0; k < n_infos; ++k) {
        size_t best = 0;
        float lowest = std::numeric_limits<float>::infinity();
        for (size_t j = 0; j < count; ++j) {
            const float v = values[j * static_cast<size_t>(n_infos) + static_cast<size_t>(k)];
            if (v < lowest) {
                lowest = v;
                best = j;
            }
        }
        out_indices[k] = survivors[best];
    }
}

}  // namespace ravek
