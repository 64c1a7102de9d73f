// Strategy: the abstract evaluator behind every 1-ply evaluator, search and
// rollout. It scores post-move boards and chooses among the candidate
// post-move boards of one roll. Wrappers hold their inner evaluators as
// Strategy under shared ownership, so evaluators nest; a subclass supplies
// `evaluate` and overrides only what it can do better than the defaults.
//
// Contracts every implementation keeps:
// - A post-move board is seen from the side that has just moved; a pre-move
//   board is the position before the roll, seen from the same side. Probs are
//   for the player of the board they describe.
// - Candidates are the distinct post-move boards of one roll, never empty
//   (move generation always gives at least one). Every move choice returns an
//   index into the list by the rule of core/argmax.h: ties go to the first
//   best candidate in list order, and a score that is not a number never wins.
//   An empty list breaks the contract: debug builds assert, release builds
//   answer -1 (never a valid index) and write -1 to every out index.
// - Operations are const and keep no state between calls, so one object may
//   be used by many threads at once, as far as the operations it calls allow.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/types.h"

namespace ravek {

struct CubeInfo;

// Source of instance ids: the first strategy of a process gets 1.
extern std::atomic<uint64_t> next_strategy_id;

// For each cube state k, the first candidate with the highest cubeful equity
// cl2cf(probs[j], infos[k], cube_x) goes to out_indices[k]; n must be at least 1.
void choose_cubeful_indices(const Probs* probs, size_t n, const CubeInfo* infos, int n_infos,
                            float cube_x, int* out_indices);

class Strategy {
public:
    Strategy() noexcept;
    // A copy is a new object and takes an id of its own.
    Strategy(const Strategy&) noexcept;
    Strategy& operator=(const Strategy&) noexcept { return *this; }
    virtual ~Strategy();

    // Identifies the object while it lives (never reused in a process).
    virtual uint64_t instance_id() const;

    // What this object's answers depend on, for cache keys: by default its
    // instance id; a strategy with settings (a wrapper, a search, a rollout)
    // also mixes in those settings and the identities of the strategies it
    // uses, so that an answer cached before a setting changed is never served
    // after it.
    virtual uint64_t answer_identity() const;

    // Score of a post-move board for the side that has just moved, larger
    // being better: cubeless equity for the networks, a linear score for
    // PubEval. `is_race` tells whether the position is a race.
    virtual double evaluate(const Board& post_move, bool is_race) const = 0;

    // Outcome probabilities of a post-move board; the race flag (or network
    // choice) comes from the pre-move board. Default: evaluate_probs with
    // is_race(pre_move).
    virtual Probs evaluate_board(const Board& post_move, const Board& pre_move) const;

    // Default: win = 0.5 * evaluate + 0.5 clamped to 0..1 (0 for NaN), the
    // gammon and backgammon chances 0. Finished boards are not treated apart.
    virtual Probs evaluate_probs(const Board& post_move, bool is_race) const;

    // Default: best_move_index_by_race with is_race(pre_move).
    virtual int best_move_index(const BoardList& candidates, const Board& pre_move) const;

    // Default: the first maximum of evaluate. Finished boards are not treated
    // apart.
    virtual int best_move_index_by_race(const BoardList& candidates, bool is_race) const;

    // The best candidate by cubeful equity under one cube state; cube_x is
    // the cube life handed to cl2cf unchanged. Default: every candidate's
    // Probs from best_move_index_with_probs, sanitised, then cl2cf.
    virtual int best_move_index_cubeful(const BoardList& candidates, const Board& pre_move,
                                        const CubeInfo& cube, float cube_x) const;

    // The same for n_infos cube states at once (candidates evaluated once):
    // out_indices[k] is the best candidate under infos[k]. Default: finished
    // candidates take their terminal Probs, others evaluate_board.
    virtual void best_move_indices_cubeful(const BoardList& candidates, const Board& pre_move,
                                           const CubeInfo* infos, int n_infos, float cube_x,
                                           int* out_indices) const;

    // The best candidate by cubeless equity (double precision); when
    // `equities` is not null it receives one value per candidate. Default:
    // finished candidates score their terminal equity exactly, others the
    // equity of evaluate_board.
    virtual int best_move_index_with_equities(const BoardList& candidates, const Board& pre_move,
                                              double* equities) const;

    // The entry the move filters use. Default: best_move_index_with_equities
    // through the virtual call, so overriding that one changes both.
    virtual int evaluate_candidates(const BoardList& candidates, const Board& pre_move,
                                    double* equities) const;

    // As best_move_index_with_equities; `probs`, when not null, receives every
    // candidate's Probs. Either output may be null.
    virtual int best_move_index_with_probs(const BoardList& candidates, const Board& pre_move,
                                           double* equities, Probs* probs) const;

    // As best_move_index_with_equities; `best_probs`, when not null, receives
    // the chosen candidate's Probs (all zeros for an empty list).
    virtual int best_move_index_with_best_probs(const BoardList& candidates, const Board& pre_move,
                                                double* equities, Probs* best_probs) const;

private:
    uint64_t id_;
};

// s->answer_identity(), 0 for no strategy.
inline uint64_t answer_identity(const Strategy* s) { return s != nullptr ? s->answer_identity() : 0; }

// The cubeful move choices that need no evaluation, for strategies whose
// best_move_indices_cubeful searches: with no candidate or no cube state
// nothing is written; with one candidate every state gets index 0. True when
// the choice is made.
bool trivial_cubeful_choice(const BoardList& candidates, int n_infos, int* out_indices);

// best_move_index_cubeful through the strategy's best_move_indices_cubeful
// with the one state. An empty list (outside the contract) writes nothing and
// gives `if_empty`.
int cubeful_index_by_indices(const Strategy& strategy, const BoardList& candidates, const Board& pre_move,
                             const CubeInfo& cube, float cube_x, int if_empty);

}  // namespace ravek
