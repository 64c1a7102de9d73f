// RolloutStrategy: a Strategy that values positions by rolling them out.
//
// It wraps a base strategy (the 1-ply evaluator that plays late moves and
// values positions at truncation) and the trial strategies built from its
// configuration: an N-ply search or a nested rollout for the early checker
// play, and a nested rollout for cube actions when asked. A rollout plays
// n_trials trials with dice fixed in advance by the seed, corrects each for
// the luck of its dice (variance reduction) and averages them.
//
// Threads: the public entry points (evaluations, move choices, rollouts and
// the setters) of one strategy are serialised by a lock of its own, so two
// callers never share its dice streams or shared cache at once; cancel(),
// reset_cancel() and is_cancelled() stay outside it and may be called from
// any thread while a rollout runs. Each call works with a copy of config()
// taken when it starts (settings()), so an edit made while a rollout runs
// (from its progress function, say) reaches the next call only. config()
// itself takes no lock: an edit made on another thread at the very moment a
// call starts races with that copy. A rollout
// itself may spread its trials over the process-wide pool. The nested
// rollouts that trials use are never handed out and are only read while
// trials run, so they take no lock and serve the trials of several threads at
// once.
//
// A process forked while another thread was inside a call of a strategy
// cannot use that strategy's copy (its lock stays held by a thread the child
// does not have): calls on it raise std::runtime_error at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/types.h"
#include "cube/cube_info.h"
#include "rollout/rollout_config.h"
#include "rollout/trial_dice.h"
#include "runtime/long_held_mutex.h"
#include "strategy/strategy.h"

namespace ravek {

class BearoffDB;
class SharedPositionCache;

// Progress of a rollout: (trials done, trials in all). May be called from any
// thread of the rollout, from several at once.
using RolloutProgress = std::function<void(int32_t, int32_t)>;

// Worker threads of a rollout with this configuration: n_threads when it is 1
// or more; otherwise every hardware thread, except that truncated trials
// decided at 2 plies or more run on one thread unless parallelize_trials is
// set. The count used is further limited by the trial count and by the
// hardware threads (results never depend on it).
int32_t rollout_thread_count(const RolloutConfig& config);

// Moves in a trial's dice stream: 200 without truncation, else the depth plus
// 10, the depth taken at most kMaxTruncationDepth (a trial that long has
// always ended).
constexpr int32_t kMaxTruncationDepth = 1000;
int32_t trial_stream_length(const RolloutConfig& config);

class RolloutStrategy : public Strategy {
public:
    // std::invalid_argument for a null base.
    RolloutStrategy(std::shared_ptr<Strategy> base, const RolloutConfig& config);
    // The hybrid form: filter_strategy goes to the N-ply trial strategies and
    // the nested rollouts, and is not kept otherwise.
    RolloutStrategy(std::shared_ptr<Strategy> base, std::shared_ptr<Strategy> filter_strategy,
                    const RolloutConfig& config);
    ~RolloutStrategy() override;

    // Strategy operations: each is answered by rollouts.
    double evaluate(const Board& post_move, bool is_race) const override;
    Probs evaluate_board(const Board& post_move, const Board& pre_move) const override;
    Probs evaluate_probs(const Board& post_move, bool is_race) const override;
    int best_move_index(const BoardList& candidates, const Board& pre_move) const override;
    int best_move_index_by_race(const BoardList& candidates, bool is_race) const override;
    int best_move_index_cubeful(const BoardList& candidates, const Board& pre_move, const CubeInfo& cube,
                                float cube_x) const override;
    void best_move_indices_cubeful(const BoardList& candidates, const Board& pre_move, const CubeInfo* infos,
                                   int n_infos, float cube_x, int* out_indices) const override;
    // Follows config(), the seed, the base strategy, the database and the
    // reply pre-filter.
    uint64_t answer_identity() const override;

    // The rollout of a post-move board (seen by the side that has just moved);
    // a finished board gives its terminal result without trials.
    RolloutResult rollout_position(const Board& board, const RolloutProgress& progress = {}) const;

    // The cubeful value of a post-move board for the side that has just moved
    // (info: its cube as it stood for the move), the opponent's best cube
    // action at the start of its turn included.
    CubefulRolloutResult cubeful_evaluate_board(const Board& board, const CubeInfo& info,
                                                const RolloutProgress& progress = {}) const;

    // The no-double and double/take branches of the pre-roll board for the
    // side on roll with cube `info`: a fixed number of trials, or batches
    // until the no-double standard error reaches target_se when it is set.
    CubeRolloutResult rollout_cube(const Board& board, const CubeInfo& info,
                                   const RolloutProgress& progress = {}) const;

    // The embedded configuration. Edits reach the next call, except that
    // the trial strategies stay as built: a rollout after decision_ply was
    // changed is refused.
    RolloutConfig& config() { return config_; }
    const RolloutConfig& config() const { return config_; }
    // The settings of the call in progress: config() as it stood when the
    // call started (a nested rollout's never change).
    const RolloutConfig& settings() const { return settings_; }

    // Stores the seed: the next rollout draws its dice from it. Nested
    // rollouts keep their own seed.
    void set_seed(uint32_t seed);
    // The reply pre-filter of the N-ply trial strategies (null: none).
    void set_move_filter(std::shared_ptr<Strategy> prefilter);
    // Attaches a bearoff database (null detaches), shared so it lives while
    // the strategy uses it, and hands it to the trial strategies and nested
    // rollouts. Trials answer bearoff positions exactly while it is loaded.
    void set_bearoff_db(std::shared_ptr<const BearoffDB> db);
    // Empties the calling thread's N-ply and cubeful caches and the rollout's
    // shared cache.
    void clear_internal_caches();

    void cancel();
    void reset_cancel();
    bool is_cancelled() const;

    // What the trials read. Valid while a rollout of this strategy runs.
    const std::shared_ptr<Strategy>& base() const { return base_; }
    const Strategy& trial_evaluator() const { return bearoff_strategy_ ? *bearoff_strategy_ : *base_; }
    const Strategy* bearoff_strategy() const { return bearoff_strategy_.get(); }
    const BearoffDB* bearoff_db() const { return bearoff_db_.get(); }
    const Strategy* move_prefilter() const { return move_prefilter_.get(); }
    const std::shared_ptr<Strategy>& checker_strategy() const { return checker_strategy_; }
    const std::shared_ptr<Strategy>& checker_late_strategy() const { return checker_late_strategy_; }
    const std::shared_ptr<Strategy>& truncation_strategy() const { return truncation_strategy_; }
    const TrialEvalConfig& cube_eval() const { return cube_eval_; }
    const TrialEvalConfig& cube_late_eval() const { return cube_late_eval_; }
    const RolloutStrategy* cube_rollout() const { return cube_rollout_.get(); }
    const RolloutStrategy* cube_late_rollout() const { return cube_late_rollout_.get(); }
    int32_t effective_truncation_ply() const {
        return settings_.truncation_ply >= 1 ? settings_.truncation_ply : settings_.decision_ply;
    }
    bool vr_enabled() const { return settings_.enable_vr; }
    bool is_nested() const { return nested_; }

    // A bearoff position for the trials: a database is attached and loaded,
    // no checker on a bar, the board's player only on points 1..6 and the
    // other side only on 19..24.
    bool is_bearoff_position(const Board& board) const;

    // std::invalid_argument when the call's settings were edited in a way the
    // trial strategies built from them cannot follow (decision_ply) or ask
    // for no trial.
    void check_configuration() const;

    // Where the trials of a call with the call's settings take their dice:
    // each trial's stream is made as it starts, from the permutation tables of
    // the seed (a nested rollout's made when it was built, a top-level
    // rollout's made again when its seed changes). Called by the drivers
    // under the strategy's lock (a nested rollout's from any thread).
    TrialDiceSource prepared_dice() const;
    // The shared position cache of multi-threaded rollouts, allocated on first
    // use and emptied once it filled three quarters.
    SharedPositionCache& prepared_shared_cache() const;

    // Marks the calling thread as working for a rollout of `rollout` while it
    // lives (the drivers hold one on every thread of a rollout).
    class WorkingFor {
    public:
        explicit WorkingFor(const RolloutStrategy& rollout);
        ~WorkingFor();
        WorkingFor(const WorkingFor&) = delete;
        WorkingFor& operator=(const WorkingFor&) = delete;
    };

private:
    struct NestedTag {};
    RolloutStrategy(std::shared_ptr<Strategy> base, std::shared_ptr<Strategy> filter_strategy,
                    const RolloutConfig& config, NestedTag);

    void build_trial_strategies(const std::shared_ptr<Strategy>& filter_strategy);
    std::shared_ptr<Strategy> make_trial_strategy(const TrialEvalConfig& eval, int32_t default_ply,
                                                  const std::shared_ptr<Strategy>& filter_strategy) const;
    std::shared_ptr<RolloutStrategy> make_nested_rollout(const TrialEvalConfig& eval,
                                                         const std::shared_ptr<Strategy>& filter_strategy) const;

    // The lock of the entry points (none for nested rollouts); it takes the
    // call's settings from config(). std::logic_error on a thread that works
    // for a rollout of this same strategy (from its progress function, say),
    // which would wait for itself for ever; std::runtime_error when the lock
    // is held by a thread of the process this one was forked from.
    class EntryLock {
    public:
        explicit EntryLock(const RolloutStrategy& rollout);
        ~EntryLock();
        EntryLock(const EntryLock&) = delete;
        EntryLock& operator=(const EntryLock&) = delete;

    private:
        const RolloutStrategy* held_ = nullptr;
    };

    RolloutResult rollout_position_locked(const Board& board, const RolloutProgress& progress) const;
    CubefulRolloutResult cubeful_evaluate_locked(const Board& board, const CubeInfo& info,
                                                 const RolloutProgress& progress) const;
    void clear_caches_locked() const;
    void best_moves_cubeful_locked(const BoardList& candidates, const Board& pre_move, const CubeInfo* infos,
                                   int n_infos, float cube_x, int* out_indices) const;

    std::atomic<bool> cancel_requested_{false};
    // The dice tables of permutations_seed_ (a nested rollout's made once).
    mutable std::unique_ptr<TrialPermutations> permutations_;
    mutable uint32_t permutations_seed_ = 0;
    std::shared_ptr<Strategy> base_;
    std::shared_ptr<Strategy> bearoff_strategy_;
    std::shared_ptr<const BearoffDB> bearoff_db_;
    std::shared_ptr<Strategy> move_prefilter_;
    RolloutConfig config_;
    mutable RolloutConfig settings_;
    mutable std::unique_ptr<SharedPositionCache> shared_cache_;
    std::shared_ptr<Strategy> checker_strategy_;
    std::shared_ptr<Strategy> checker_late_strategy_;
    TrialEvalConfig cube_eval_;
    TrialEvalConfig cube_late_eval_;
    std::shared_ptr<RolloutStrategy> cube_rollout_;
    std::shared_ptr<RolloutStrategy> cube_late_rollout_;
    std::shared_ptr<Strategy> truncation_strategy_;
    int32_t built_decision_ply_ = 1;  // the trial strategies were built for it
    bool nested_ = false;
    mutable LongHeldMutex entry_mutex_{
        "this RolloutStrategy was in use when the process forked and cannot be used in the child; make a new one"};
};

}  // namespace ravek
