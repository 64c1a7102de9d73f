// BearoffStrategy: a Strategy that answers exactly from a bearoff database
// wherever both sides bear off without contact (and the database is loaded),
// and hands everything else to the strategy it wraps.
//
// The wrapper keeps an instance id of its own rather than its base's: caches
// keyed by strategy identity (the N-ply and cubeful caches) must never serve
// the base's estimates to the wrapper or the wrapper's exact values to the
// base. Its answer identity also follows the database's tables and the base's
// own answer identity.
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
    uint64_t answer_identity() const override;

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

// What answers from a database (or none) depend on, for answer identities:
// the tables it holds (a database loaded or generated later changes them).
uint64_t bearoff_identity(const BearoffDB* db);

}  // namespace ravek
