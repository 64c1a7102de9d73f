// MultiPlyStrategy: a Strategy that looks N plies ahead. It wraps a 1-ply
// base strategy (the leaf evaluator), values a post-move board as the
// expectation over the opponent's 21 rolls of the position after the
// opponent's best reply, and chooses moves by narrowing the candidates stage
// by stage (the filter chain) before it spends the full depth on the
// survivors.
//
// Two evaluation paths:
// - by default the cubeful N-ply search with one dead money cube, whose
//   averaged probabilities are the cubeless N-ply probabilities;
// - with a filter strategy (the hybrid form) or full-depth opponent search,
//   the cached expectimax of this class (position caches per thread, and the
//   shared cache of a rollout when the thread works for one).
// Both answer exact bearoff positions from an attached, loaded database.
//
// Threads: every operation may be called from several threads at once. The
// replaceable members (base and filter strategies after a bearoff database
// is attached, the reply pre-filter, the cache flag) are read once per call
// as one consistent snapshot under a lock, so a call that runs while another
// thread replaces them works throughout with what was there when it started;
// the change takes effect from the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/types.h"
#include "cube/cube_info.h"
#include "search/move_filter.h"
#include "strategy/strategy.h"

namespace ravek {

class BearoffDB;

struct FilterStage {
    int32_t ply;
    int32_t max_moves;
    float threshold;
};

// The stages for a sanitised filter {m, t}: none at 1 ply; {1, m, t} from 2
// plies; from 4 plies also {n_plies - 1, max(2, 2m / 5), max(0.01, t / 4)}.
std::vector<FilterStage> build_filter_chain(const MoveFilter& filter, int32_t n_plies);

class MultiPlyStrategy : public Strategy {
public:
    // n_plies below 1 is stored as 1; a filter max_moves below 1 as 1 and a
    // negative threshold as 0. parallel_threads below 1 means every hardware
    // thread. std::invalid_argument when a strategy is null.
    MultiPlyStrategy(std::shared_ptr<Strategy> base, int32_t n_plies, MoveFilter filter, bool full_depth_opponent,
                     bool parallel_evaluate, int32_t parallel_threads);
    // The hybrid form: filter_strategy ranks the first stage and chooses the
    // replies inside the search.
    MultiPlyStrategy(std::shared_ptr<Strategy> base, std::shared_ptr<Strategy> filter_strategy, int32_t n_plies,
                     MoveFilter filter, bool full_depth_opponent, bool parallel_evaluate, int32_t parallel_threads);
    ~MultiPlyStrategy() override;

    double evaluate(const Board& post_move, bool is_race) const override;
    Probs evaluate_board(const Board& post_move, const Board& pre_move) const override;
    Probs evaluate_probs(const Board& post_move, bool is_race) const override;
    int best_move_index(const BoardList& candidates, const Board& pre_move) const override;
    int best_move_index_by_race(const BoardList& candidates, bool is_race) const override;
    int best_move_index_cubeful(const BoardList& candidates, const Board& pre_move, const CubeInfo& cube,
                                float cube_x) const override;
    void best_move_indices_cubeful(const BoardList& candidates, const Board& pre_move, const CubeInfo* infos,
                                   int n_infos, float cube_x, int* out_indices) const override;
    // Follows the base, filter and pre-filter strategies and the database
    // currently attached.
    uint64_t answer_identity() const override;

    int32_t n_plies() const { return n_plies_; }
    const MoveFilter& move_filter() const { return filter_; }
    const std::vector<FilterStage>& filter_chain() const { return filter_chain_; }
    bool full_depth_opponent() const { return full_depth_opponent_; }
    bool parallel_evaluate() const { return parallel_evaluate_; }

    bool cache_enabled() const;
    void set_cache_enabled(bool enabled);

    // The reply pre-filter (null switches it off).
    void set_move_filter(std::shared_ptr<Strategy> prefilter);

    // Attaches a bearoff database, shared so that it lives as long as the
    // strategy uses it: the base (and the filter strategy) are wrapped in a
    // BearoffStrategy over it unless they already are one. Null detaches it:
    // the wrappers this strategy made are removed again.
    void set_bearoff_db(std::shared_ptr<const BearoffDB> db);

    // The current base and filter strategies (wrappers included).
    std::shared_ptr<Strategy> base() const;
    std::shared_ptr<Strategy> filter_strategy() const;

    // Threads for parallel work at a depth (1 without parallel_evaluate).
    int32_t worker_count(int32_t plies) const;

    // The caches of the calling thread and the process-wide counters; none
    // depends on the object. clear_cache empties the calling thread's N-ply
    // and cubeful caches and zeroes the hit and miss counters.
    static void clear_cache();
    static uint64_t cache_size();
    static uint64_t cache_hits();
    static uint64_t cache_misses();

    // What one call works with (see the header comment).
    struct Snapshot {
        std::shared_ptr<Strategy> base;
        std::shared_ptr<Strategy> filter_strategy;
        std::shared_ptr<Strategy> prefilter;
        std::shared_ptr<const BearoffDB> db;
        bool cache_enabled;
        uint64_t leaf_seed;  // enters every position key
    };

private:
    Snapshot snapshot() const;

    Probs evaluate_at(const Snapshot& s, const Board& board, const Board& pre_move, int32_t plies, bool parallel,
                      bool deep_prefilter) const;
    Probs evaluate_plies(const Snapshot& s, const Board& board, const Board& pre_move, int32_t plies,
                         int32_t n_threads, bool deep_prefilter) const;
    Probs evaluate_nply_cached(const Snapshot& s, const Board& board, const Board& pre_move, int32_t plies,
                               bool parallel) const;
    Probs evaluate_roll(const Snapshot& s, const Board& before_roll, int32_t plies, int32_t roll_index) const;
    bool exact_bearoff(const Snapshot& s, const Board& board) const;
    // What both evaluation paths answer without a search: an exact bearoff
    // position, one ply by the base, a finished board. False otherwise.
    bool shallow_answer(const Snapshot& s, const Board& board, const Board& pre_move, int32_t plies,
                        Probs& out) const;

    int32_t n_plies_;
    MoveFilter filter_;
    std::vector<FilterStage> filter_chain_;
    bool full_depth_opponent_;
    bool parallel_evaluate_;
    int32_t parallel_threads_;
    int32_t prefilter_threshold_ = 20;
    int32_t prefilter_keep_ = 15;

    mutable std::mutex members_;  // guards everything below
    std::shared_ptr<Strategy> original_base_;
    std::shared_ptr<Strategy> original_filter_;
    std::shared_ptr<Strategy> base_;
    std::shared_ptr<Strategy> filter_strategy_;
    std::shared_ptr<Strategy> prefilter_;
    std::shared_ptr<const BearoffDB> db_;
    bool cache_enabled_ = true;
};

// The free form of MultiPlyStrategy::set_bearoff_db.
void multipy_set_bearoff_db(MultiPlyStrategy& strategy, std::shared_ptr<const BearoffDB> db);

}  // namespace ravek
