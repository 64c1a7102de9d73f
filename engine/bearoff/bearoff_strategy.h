// BearoffStrategy: a Strategy that answers exactly from a bearoff database
// wherever both sides bear off without contact (and the database is loaded),
// and hands everything else to the strategy it wraps.
//
// The wrapper keeps an instance id of its own rather than its base's: caches
// keyed by strategy identity (the N-ply and cubeful caches) must never serve
// the base's estimates to the wrapper or the wrapper's exact values to the
// base.
#pragma once

#include <cstdint>
#include <memory>

#include "bearoff/bearoff_db.h"
#include "strategy/strategy.h"

namespace ravek {

class BearoffStrategy : public Strategy {
public:
    // Evaluation and destruction recurse once per wrapper, so wrappers of
    // wrappers nest at most this deep (one over a plain strategy is depth 1).
    static constexpr int kMaxNesting = 100;

    // Shares ownership of `base`; `db` is not owned and must outlive the
    // strategy. std::invalid_argument when either is null or when `base` is
    // already nested kMaxNesting deep.
    BearoffStrategy(std::shared_ptr<Strategy> base, const BearoffDB* db);
    // The same, sharing ownership of the database so it lives as long as the
    // strategy.
    BearoffStrategy(std::shared_ptr<Strategy> base, std::shared_ptr<const BearoffDB> db);

    const std::shared_ptr<Strategy>& base() const { return base_; }
    const BearoffDB* db() const { return db_; }

    double evaluate(const Board& post_move, bool is_race) const override;
    Probs evaluate_board(const Board& post_move, const Board& pre_move) const override;
    Probs evaluate_probs(const Board& post_move, bool is_race) const override;
    int best_move_index(const BoardList& candidates, const Board& pre_move) const override;
    int best_move_index_by_race(const BoardList& candidates, bool is_race) const override;
    int best_move_index_cubeful(const BoardList& candidates, const Board& pre_move, const CubeInfo& cube,
                                float cube_x) const override;
    void best_move_indices_cubeful(const BoardList& candidates, const Board& pre_move, const CubeInfo* infos,
                                   int n_infos, float cube_x, int* out_indices) const override;

private:
    // Every candidate covered by the loaded database (and at least one).
    bool all_bearoff(const BoardList& candidates) const;
    // The first candidate of highest exact cubeless equity; -1 when the choice
    // is not the database's to make.
    int exact_choice(const BoardList& candidates) const;

    std::shared_ptr<Strategy> base_;
    const BearoffDB* db_;
    std::shared_ptr<const BearoffDB> db_owner_;  // when constructed sharing it
    int nesting_;  // 1 over a plain strategy, one more per wrapper below
};

// What the answers of a strategy (or null) depend on, for cache keys: its
// instance id, and for each bearoff wrapper on the way down whether its
// database is loaded (a database generated later changes the answers).
uint64_t answer_identity(const Strategy* s);

}  // namespace ravek
