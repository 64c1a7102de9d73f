/*
 * Answers Strategy queries by rolling positions out over a base strategy. The constructors build
 * the trial strategies once: checker players for early and late moves, cube evaluation settings
 * and any nested rollouts. Every public entry takes an EntryLock, which copies config_ into
 * settings_, so one run sees a single configuration while setters change only config_. The
 * *_locked methods assume that lock is held. Move choices first rank candidates with the base
 * strategy, keep the survivors of the move filter, then roll out only those survivors through the
 * drivers and pick the best result.
 */
#include "rollout/rollout_strategy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "bearoff/bearoff_db.h"
#include "bearoff/bearoff_strategy.h"
#include "core/board.h"
#include "core/hash_mix.h"
#include "cube/cube_theory.h"
#include "search/cubeful_search.h"
#include "cube/match_equity.h"
#include "rollout/cube_rollout_decision.h"
#include "rollout/rollout_drivers.h"
#include "search/multiply_strategy.h"
#include "runtime/position_cache.h"
#include "runtime/threadpool.h"

namespace ravek {

namespace {

// The move filter of the N-ply trial strategies.
constexpr MoveFilter kTrialFilter{2, 0.03f};

// Survivors of a ranked list: the best always, then while fewer than
// max_moves were taken and the distance from the best is within threshold.
// NaN values rank last and never survive behind the best.
template <class Value>
void take_survivors(std::vector<std::pair<Value, int>>& ranked, const MoveFilter& filter,
                    std::vector<int>& survivors) {
    // NaN maps to minus infinity, so the descending stable sort puts NaN values last and keeps
    // candidate order among equal keys.
    auto key = [](Value v) { return std::isnan(v) ? -std::numeric_limits<Value>::infinity() : v; };
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](const auto& a, const auto& b) { return key(a.first) > key(b.first); });
    // ranked must not be empty, because front() is read without a check.
    const Value best = key(ranked.front().first);
    for (size_t i = 0; i < ranked.size(); ++i) {
        // Example with the filter {2, 0.03} and values 0.50, 0.48, 0.46: i=0 is kept, i=1 passes
        // (1 < 2 and 0.02 <= 0.03), i=2 fails max_moves and stops the loop. A NaN best gives -inf
        // - -inf = NaN, which fails the test, so only the best survives.
        const bool within = static_cast<int32_t>(i) < filter.max_moves && best - key(ranked[i].first) <= filter.threshold;
        if (i > 0 && !within) break;
        // survivors may already hold entries from earlier calls (one call per cube info), so an
        // index is added only once and the list becomes a union.
        if (std::find(survivors.begin(), survivors.end(), ranked[i].second) == survivors.end()) {
            survivors.push_back(ranked[i].second);
        }
    }
}

}  // namespace

// An explicit n_threads wins. Otherwise hardware threads are used (at least 1), except that a
// truncated rollout with decision_ply >= 2 and trial parallelism off runs on one thread.
int32_t rollout_thread_count(const RolloutConfig& config) {
    if (config.n_threads >= 1) return config.n_threads;
    const int32_t hw = std::max<int32_t>(1, hardware_threads());
    if (!config.parallelize_trials && config.truncation_depth > 0 && config.decision_ply >= 2) return 1;
    return hw;
}

// Rolls per trial dice stream: 200 when untruncated, otherwise the depth capped at
// kMaxTruncationDepth plus 10 spare. For example, depth 7 gives 17.
int32_t trial_stream_length(const RolloutConfig& config) {
    if (config.truncation_depth < 1) return 200;
    return std::min(config.truncation_depth, kMaxTruncationDepth) + 10;
}

RolloutStrategy::RolloutStrategy(std::shared_ptr<Strategy> base, const RolloutConfig& config)
    : RolloutStrategy(std::move(base), nullptr, config) {}

RolloutStrategy::RolloutStrategy(std::shared_ptr<Strategy> base, std::shared_ptr<Strategy> filter_strategy,
                                 const RolloutConfig& config)
    : base_(std::move(base)), config_(config) {
    // A null base is rejected before build_trial_strategies hands it to every trial strategy.
    if (!base_) throw std::invalid_argument("RolloutStrategy needs a base strategy");
    // The cancel pointer lives in config_, so every settings_ snapshot points trials at this
    // object's flag.
    config_.cancel_flag = &cancel_requested_;
    settings_ = config_;
    build_trial_strategies(filter_strategy);
}

RolloutStrategy::RolloutStrategy(std::shared_ptr<Strategy> base, std::shared_ptr<Strategy> filter_strategy,
                                 const RolloutConfig& config, NestedTag)
    : base_(std::move(base)), config_(config), nested_(true) {
    config_.cancel_flag = &cancel_requested_;  // never set: a nested rollout always finishes
    settings_ = config_;
    build_trial_strategies(filter_strategy);
    // Checked once here: EntryLock skips nested rollouts, so settings_ keeps this built
    // configuration for good.
    check_configuration();
    // Nested rollouts are shared by trial threads: their tables never change.
    permutations_ = std::make_unique<TrialPermutations>(config_.seed);
    permutations_seed_ = config_.seed;
}

RolloutStrategy::~RolloutStrategy() = default;

// A nested rollout copies trials, depth and ply from eval, turns variance reduction on, runs on
// one thread and uses a fixed seed.
std::shared_ptr<RolloutStrategy> RolloutStrategy::make_nested_rollout(
    const TrialEvalConfig& eval, const std::shared_ptr<Strategy>& filter_strategy) const {
    RolloutConfig c;
    c.n_trials = eval.rollout_trials;
    c.truncation_depth = eval.rollout_depth;
    c.decision_ply = eval.rollout_ply;
    c.enable_vr = true;
    c.n_threads = 1;
    c.seed = 42;
    return std::shared_ptr<RolloutStrategy>(new RolloutStrategy(base_, filter_strategy, c, NestedTag{}));
}

// With rollout trials set, the result is a nested rollout. Otherwise eval.ply applies, or
// default_ply when it is 0. Below 2 ply the base plays directly, and from 2 ply a MultiPlyStrategy
// with kTrialFilter plays, using filter_strategy when one is given.
std::shared_ptr<Strategy> RolloutStrategy::make_trial_strategy(const TrialEvalConfig& eval, int32_t default_ply,
                                                               const std::shared_ptr<Strategy>& filter_strategy) const {
    if (eval.rollout_trials > 0) return make_nested_rollout(eval, filter_strategy);
    const int32_t p = eval.ply > 0 ? eval.ply : default_ply;
    if (p < 2) return base_;
    if (filter_strategy) {
        return std::make_shared<MultiPlyStrategy>(base_, filter_strategy, p, kTrialFilter, false, false, 0);
    }
    return std::make_shared<MultiPlyStrategy>(base_, p, kTrialFilter, false, false, 0);
}

void RolloutStrategy::build_trial_strategies(const std::shared_ptr<Strategy>& filter_strategy) {
    const RolloutConfig& c = config_;
    // check_configuration compares against this value, since the trial strategies are built for
    // it.
    built_decision_ply_ = c.decision_ply;
    // A late_ply below 1 means late moves use decision_ply.
    const int32_t late = c.late_ply >= 1 ? c.late_ply : c.decision_ply;
    checker_strategy_ = make_trial_strategy(c.checker, c.decision_ply, filter_strategy);
    // The early strategy serves late too where it would be built the same:
    // a set checker evaluation names its own depth or rollout.
    const bool late_as_early = c.checker.is_set() ? c.checker.is_rollout() || c.checker.ply > 0 : late == c.decision_ply;
    if (c.checker_late.is_set()) {
        checker_late_strategy_ = make_trial_strategy(c.checker_late, late, filter_strategy);
    } else if (late_as_early) {
        checker_late_strategy_ = checker_strategy_;
    } else {
        checker_late_strategy_ = make_trial_strategy(c.checker, late, filter_strategy);
    }
    // An unset cube evaluation falls back to a default built from decision_ply, and the late one
    // below to a default built from late.
    cube_eval_ = c.cube.is_set() ? c.cube : TrialEvalConfig{c.decision_ply, 0, 5, 1};
    if (c.cube_late.is_set()) {
        cube_late_eval_ = c.cube_late;
    } else if (c.cube.is_set()) {
        cube_late_eval_ = c.cube;
    } else {
        cube_late_eval_ = TrialEvalConfig{late, 0, 5, 1};
    }
    if (cube_eval_.rollout_trials > 0) cube_rollout_ = make_nested_rollout(cube_eval_, filter_strategy);
    if (cube_late_eval_.rollout_trials > 0) {
        // When trials, depth and ply match, one nested rollout object serves both the early and
        // the late cube evaluation.
        const bool same = cube_late_eval_.rollout_trials == cube_eval_.rollout_trials &&
                          cube_late_eval_.rollout_depth == cube_eval_.rollout_depth &&
                          cube_late_eval_.rollout_ply == cube_eval_.rollout_ply;
        cube_late_rollout_ = same ? cube_rollout_ : make_nested_rollout(cube_late_eval_, filter_strategy);
    }
    // Truncated trials are always scored by the base strategy.
    truncation_strategy_ = base_;
}

namespace {

// The rollouts the calling thread works for, outermost first.
thread_local std::vector<const RolloutStrategy*> working_for;

}  // namespace

// Pushes onto this thread's stack of rollouts and pops again in the destructor, so EntryLock can
// detect reentry from a progress callback.
RolloutStrategy::WorkingFor::WorkingFor(const RolloutStrategy& rollout) {
    working_for.push_back(&rollout);
}

RolloutStrategy::WorkingFor::~WorkingFor() { working_for.pop_back(); }

// Nested rollouts take no lock and no snapshot, because their settings never change while trial
// threads share them. Reentry on the same thread throws rather than locking a mutex this thread
// already holds.
RolloutStrategy::EntryLock::EntryLock(const RolloutStrategy& rollout) {
    if (rollout.nested_) return;
    if (std::find(working_for.begin(), working_for.end(), &rollout) != working_for.end()) {
        throw std::logic_error(
            "a RolloutStrategy cannot be used from inside one of its own rollouts (its progress callback, say)");
    }
    rollout.entry_mutex_.lock();
    held_ = &rollout;
    // The snapshot is taken under the lock, so a setter's change to config_ reaches only the next
    // entry.
    rollout.settings_ = rollout.config_;
}

RolloutStrategy::EntryLock::~EntryLock() {
    // held_ stays null for nested rollouts, so there is nothing to unlock.
    if (held_ == nullptr) return;
    held_->entry_mutex_.unlock();
}

bool RolloutStrategy::is_bearoff_position(const Board& board) const {
    return bearoff_db_ != nullptr && bearoff_db_->is_bearoff(board);
}

void RolloutStrategy::check_configuration() const {
    if (settings_.n_trials < 1) {
        throw std::invalid_argument("n_trials must be at least 1, got " + std::to_string(settings_.n_trials));
    }
    if (settings_.decision_ply != built_decision_ply_) {
        throw std::invalid_argument("decision_ply cannot change after the strategy is built (it was " +
                                    std::to_string(built_decision_ply_) + "); build a new strategy");
    }
}

// Runs check_configuration on every rollout. The permutation tables are rebuilt only when the seed
// differs from the one they were built with: after set_seed(7), the next run rebuilds them and
// later runs with seed 7 reuse them. Nested rollouts keep the tables built at construction.
TrialDiceSource RolloutStrategy::prepared_dice() const {
    check_configuration();
    TrialDiceSource dice;
    dice.seed = settings_.seed;
    dice.length = trial_stream_length(settings_);
    if (!nested_ && (!permutations_ || permutations_seed_ != settings_.seed)) {
        permutations_ = std::make_unique<TrialPermutations>(settings_.seed);
        permutations_seed_ = settings_.seed;
    }
    dice.tables = permutations_.get();
    return dice;
}

// The shared cache is created on first use and emptied as a whole once its insert count passes
// kResetAfterInserts.
SharedPositionCache& RolloutStrategy::prepared_shared_cache() const {
    if (!shared_cache_) {
        shared_cache_ = std::make_unique<SharedPositionCache>();
    } else if (shared_cache_->inserts() > SharedPositionCache::kResetAfterInserts) {
        shared_cache_->reset();
    }
    return *shared_cache_;
}

// Changes config_ only; the seed takes effect at the next entry's snapshot.
void RolloutStrategy::set_seed(uint32_t seed) {
    EntryLock lock(*this);
    config_.seed = seed;
}

void RolloutStrategy::set_move_filter(std::shared_ptr<Strategy> prefilter) {
    EntryLock lock(*this);
    move_prefilter_ = prefilter;
    // Only the trial strategies that are MultiPlyStrategy objects receive the prefilter; any other
    // trial strategy is left unchanged.
    for (const auto* s : {&checker_strategy_, &checker_late_strategy_, &truncation_strategy_}) {
        if (auto* mp = dynamic_cast<MultiPlyStrategy*>(s->get())) mp->set_move_filter(prefilter);
    }
}

void RolloutStrategy::set_bearoff_db(std::shared_ptr<const BearoffDB> db) {
    EntryLock lock(*this);
    bearoff_db_ = db;
    // Also over a database not loaded yet: it answers once it is.
    if (db) {
        bearoff_strategy_ = std::make_shared<BearoffStrategy>(base_, db);
    } else {
        bearoff_strategy_.reset();
    }
    // An early and a late strategy that are the same object get the database twice, which is
    // harmless. Nested rollouts receive it through their own set_bearoff_db, whose EntryLock takes
    // no lock for them.
    for (const auto* s : {&checker_strategy_, &checker_late_strategy_, &truncation_strategy_}) {
        if (auto* mp = dynamic_cast<MultiPlyStrategy*>(s->get())) {
            mp->set_bearoff_db(db);
        } else if (auto* ro = dynamic_cast<RolloutStrategy*>(s->get())) {
            ro->set_bearoff_db(db);
        }
    }
    if (cube_rollout_) cube_rollout_->set_bearoff_db(db);
    if (cube_late_rollout_) cube_late_rollout_->set_bearoff_db(db);
}

void RolloutStrategy::clear_caches_locked() const {
    // A nested rollout runs inside an outer trial whose caches stay valid:
    // every cache key names everything its value depends on.
    if (nested_) return;
    // Top-level moves and rollouts start from empty multi-ply, cubeful and shared caches.
    MultiPlyStrategy::clear_cache();
    clear_cubeful_cache();
    if (shared_cache_) shared_cache_->reset();
}

void RolloutStrategy::clear_internal_caches() {
    EntryLock lock(*this);
    clear_caches_locked();
}

namespace {

uint64_t mix_trial_eval(uint64_t h, const TrialEvalConfig& e) {
    for (int32_t v : {e.ply, e.rollout_trials, e.rollout_depth, e.rollout_ply}) {
        h = hash_mix(h, static_cast<uint32_t>(v));
    }
    return h;
}

// Every setting that can change what a rollout answers.
uint64_t config_identity(const RolloutConfig& c) {
    // The hash folds every integer setting, then the flags, then the float settings by their bit
    // patterns, then the seed and the four trial evaluations.
    uint64_t h = 0x52D1C0F1EULL;
    for (int32_t v : {c.n_trials, c.truncation_depth, c.decision_ply, c.truncation_ply, c.filter.max_moves,
                      c.n_threads, c.late_ply, c.late_threshold, c.ultra_late_threshold, c.cubeful_late_threshold,
                      c.max_batches}) {
        h = hash_mix(h, static_cast<uint32_t>(v));
    }
    // Both values of a flag are mixed in, so true and false yield different hashes.
    for (bool v : {c.enable_vr, c.parallelize_trials, c.cubeful_trial_moves}) h = hash_mix(h, v ? 3u : 5u);
    // Float settings are hashed by their exact bits, copied with memcpy, so equal bits give equal
    // identities.
    uint32_t threshold_bits = 0;
    std::memcpy(&threshold_bits, &c.filter.threshold, sizeof threshold_bits);
    uint64_t target_bits = 0;
    std::memcpy(&target_bits, &c.target_se, sizeof target_bits);
    h = hash_mix(hash_mix(hash_mix(h, threshold_bits), target_bits), c.seed);
    for (const TrialEvalConfig* e : {&c.checker, &c.checker_late, &c.cube, &c.cube_late}) h = mix_trial_eval(h, *e);
    return h;
}

}  // namespace

// The instance id, the settings, the bearoff database, the prefilter and the base's own identity
// all go into the hash, read under the lock so config_ cannot change midway.
uint64_t RolloutStrategy::answer_identity() const {
    EntryLock lock(*this);
    uint64_t h = hash_mix(instance_id(), config_identity(config_));
    h = hash_mix(h, bearoff_identity(bearoff_db_.get()));
    h = hash_mix(h, ravek::answer_identity(move_prefilter_.get()));
    return hash_mix(h, base_->answer_identity());
}

// The flag stays set until reset_cancel, so every later rollout also stops at its first move.
// Relaxed ordering suffices because trials only poll the flag.
void RolloutStrategy::cancel() { cancel_requested_.store(true, std::memory_order_relaxed); }

void RolloutStrategy::reset_cancel() { cancel_requested_.store(false, std::memory_order_relaxed); }

bool RolloutStrategy::is_cancelled() const { return cancel_requested_.load(std::memory_order_relaxed); }

// --- Strategy operations. ---

RolloutResult RolloutStrategy::rollout_position_locked(const Board& board, const RolloutProgress& progress) const {
    // A finished game needs no trials: the exact terminal probabilities are the answer, and the
    // variance-reduced equity equals the plain one.
    if (const int code = check_game_over(board)) {
        RolloutResult r;
        r.mean_probs = terminal_probs(code);
        r.equity = cubeless_equity(r.mean_probs);
        r.scalar_vr_equity = r.equity;
        return r;
    }
    return run_rollout_trials(*this, board, progress);
}

RolloutResult RolloutStrategy::rollout_position(const Board& board, const RolloutProgress& progress) const {
    EntryLock lock(*this);
    return rollout_position_locked(board, progress);
}

// Each call runs a full rollout, and the bool argument is ignored.
double RolloutStrategy::evaluate(const Board& post_move, bool) const { return rollout_position(post_move).equity; }

Probs RolloutStrategy::evaluate_board(const Board& post_move, const Board&) const {
    return rollout_position(post_move).mean_probs;
}

Probs RolloutStrategy::evaluate_probs(const Board& post_move, bool) const {
    return rollout_position(post_move).mean_probs;
}

// Ranks candidates by base equity, keeps the filter survivors, rolls out each one and returns the
// highest rollout equity. A lone survivor returns without any rollout. Ties go to the earlier
// survivor, because the comparison is strict.
int RolloutStrategy::best_move_index(const BoardList& candidates, const Board& pre_move) const {
    if (candidates.size() <= 1) return 0;
    EntryLock lock(*this);
    clear_caches_locked();
    std::vector<double> equities(candidates.size(), 0.0);
    base_->evaluate_candidates(candidates, pre_move, equities.data());
    std::vector<std::pair<double, int>> ranked;
    ranked.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) ranked.emplace_back(equities[i], static_cast<int>(i));
    std::vector<int> survivors;
    take_survivors(ranked, settings_.filter, survivors);
    if (survivors.size() == 1) return survivors[0];
    int best = survivors[0];
    double best_equity = -1e30;
    for (int s : survivors) {
        const double e = rollout_position_locked(candidates[static_cast<size_t>(s)], {}).equity;
        if (e > best_equity) {
            best_equity = e;
            best = s;
        }
    }
    return best;
}

int RolloutStrategy::best_move_index_by_race(const BoardList& candidates, bool is_race) const {
    if (candidates.empty()) return 0;
    return base_->best_move_index_by_race(candidates, is_race);
}

int RolloutStrategy::best_move_index_cubeful(const BoardList& candidates, const Board& pre_move,
                                             const CubeInfo& cube, float cube_x) const {
    return cubeful_index_by_indices(*this, candidates, pre_move, cube, cube_x, 0);
}

void RolloutStrategy::best_move_indices_cubeful(const BoardList& candidates, const Board& pre_move,
                                                const CubeInfo* infos, int n_infos, float cube_x,
                                                int* out_indices) const {
    if (trivial_cubeful_choice(candidates, n_infos, out_indices)) return;
    EntryLock lock(*this);
    best_moves_cubeful_locked(candidates, pre_move, infos, n_infos, cube_x, out_indices);
}

void RolloutStrategy::best_moves_cubeful_locked(const BoardList& candidates, const Board& pre_move,
                                                const CubeInfo* infos, int n_infos, float cube_x,
                                                int* out_indices) const {
    // Base probabilities are computed once, then each cube info ranks the candidates by its
    // cubeful value from cl2cf, and the survivors of all infos are collected into one union.
    clear_caches_locked();
    std::vector<Probs> probs(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Board& c = candidates[i];
        const int code = check_game_over(c);
        // Finished games take exact terminal probabilities instead of base estimates.
        probs[i] = code != 0 ? terminal_probs(code) : sanitized_probs(base_->evaluate_board(c, pre_move), c);
    }
    std::vector<int> survivors;
    std::vector<std::pair<float, int>> ranked;
    for (int k = 0; k < n_infos; ++k) {
        ranked.clear();
        for (size_t i = 0; i < candidates.size(); ++i) {
            ranked.emplace_back(cl2cf(probs[i], infos[k], cube_x), static_cast<int>(i));
        }
        take_survivors(ranked, settings_.filter, survivors);
    }
    // A single survivor is the answer for every cube info, and no rollout is needed.
    if (survivors.size() == 1) {
        std::fill(out_indices, out_indices + n_infos, survivors[0]);
        return;
    }
    // Row s and column k hold survivor s under cube info k. For example, 3 survivors and 2 infos
    // cost 6 cubeful rollouts, and the value for s=1, k=0 sits at index 2.
    std::vector<double> values(survivors.size() * static_cast<size_t>(n_infos), 0.0);
    for (size_t s = 0; s < survivors.size(); ++s) {
        for (int k = 0; k < n_infos; ++k) {
            values[s * static_cast<size_t>(n_infos) + static_cast<size_t>(k)] =
                cubeful_evaluate_locked(candidates[static_cast<size_t>(survivors[s])], infos[k], {}).cubeful_equity;
        }
    }
    for (int k = 0; k < n_infos; ++k) {
        int best = survivors[0];
        double best_value = -1e30;
        for (size_t s = 0; s < survivors.size(); ++s) {
            const double v = values[s * static_cast<size_t>(n_infos) + static_cast<size_t>(k)];
            if (v > best_value) {
                best_value = v;
                best = survivors[s];
            }
        }
        out_indices[k] = best;
    }
}

CubefulRolloutResult RolloutStrategy::cubeful_evaluate_board(const Board& board, const CubeInfo& info,
                                                             const RolloutProgress& progress) const {
    EntryLock lock(*this);
    return cubeful_evaluate_locked(board, info, progress);
}

CubefulRolloutResult RolloutStrategy::cubeful_evaluate_locked(const Board& board, const CubeInfo& info,
                                                              const RolloutProgress& progress) const {
    CubefulRolloutResult out;
    // In a match, the cubeless MWC is turned back into equity. For money with Jacoby and a
    // centered cube, gammons do not count, so the equity is 2·p[0] − 1.
    if (const int code = check_game_over(board)) {
        const Probs p = terminal_probs(code);
        if (!info.is_money()) {
            out.cubeful_equity = mwc2eq(cubeless_mwc(p, info.away1, info.away2, info.cube_value, info.is_crawford),
                                        info.away1, info.away2, info.cube_value, info.is_crawford);
        } else if (info.jacoby && info.owner == CubeOwner::CENTERED) {
            out.cubeful_equity = 2.0 * p[0] - 1.0;
        } else {
            out.cubeful_equity = cubeless_equity(p);
        }
        out.probs = p;
        out.equity = cubeless_equity(p);
        out.scalar_vr_equity = out.equity;
        return out;
    }
    // The opponent is on roll and takes its best cube action first.
    const Board opponent_board = flip_board(board);
    const CubeInfo opponent = flip_cube_info(info);
    const CubeRolloutResult r = rollout_cube_decision(*this, opponent_board, opponent, progress);
    const RolloutCubeDecision d = decide_from_cube_rollout(r, opponent);
    double e = d.decision.optimal_equity;
    double se = d.equity_nd_se;
    // The error follows the chosen line: no double uses the no-double error, double/take uses the
    // double/take error, and double/pass gets 0 because its value is fixed.
    if (d.decision.should_double) se = d.decision.should_take ? d.equity_dt_se : 0.0;
    out.cubeful_equity = -e;
    out.cubeful_se = se;
    out.probs = invert_probs(r.probs);
    // The error list is reordered to match invert_probs: entry 0 stays in place, and entries 1–2
    // swap places with entries 3–4.
    out.prob_std_errors = {r.prob_std_errors[0], r.prob_std_errors[3], r.prob_std_errors[4], r.prob_std_errors[1],
                           r.prob_std_errors[2]};
    out.equity = -r.cubeless_equity;
    out.std_error = r.cubeless_se;
    out.scalar_vr_equity = -r.scalar_vr_equity;
    out.scalar_vr_se = r.scalar_vr_se;
    return out;
}

CubeRolloutResult RolloutStrategy::rollout_cube(const Board& board, const CubeInfo& info,
                                                const RolloutProgress& progress) const {
    EntryLock lock(*this);
    // A positive target_se switches to the driver that runs in batches until the no-double error
    // is small enough.
    if (settings_.target_se > 0.0) return rollout_cube_decision_to_target_se(*this, board, info, progress);
    return rollout_cube_decision(*this, board, info, progress);
}

}  // namespace ravek
