// Batch evaluation of the candidates of one roll for the cubeful search: the
// leaf strategy's cubeless Probs of each named candidate (seen from the side
// that has just moved), by the fastest road the strategy's kind allows.
//
// - BearoffStrategy with a loaded database: exact probabilities for bearoff
//   candidates; the rest go on to its base strategy by the same rules.
// - The pair strategies: candidates are grouped by network; each group takes
//   one full pass for its first member and incremental passes against that
//   pass for the others (equal to full passes up to float rounding).
// - GamePlanStrategy: its evaluate_probs (a full pass of the board's plan
//   network), answered from the process-wide memo of network outputs where
//   it holds the board, and remembered there otherwise.
// - Any other strategy: evaluate_probs per candidate.
//
// Only the named entries of out_probs are written. Scratch lists are per
// thread, so any number of threads may evaluate at once on one strategy.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ravek {

class Strategy;
class GamePlanStrategy;
class GamePlanPairStrategy;
class BackgameAwarePairStrategy;

// out_probs[indices[i]] for i < count; count <= 0 does nothing.
void evaluate_leaves(const Strategy& strategy, const BoardList& candidates, const int32_t* indices,
                     int32_t count, Probs* out_probs);

// The plan road: full passes through the memo.
void evaluate_leaves_game_plan(const GamePlanStrategy& strategy, const BoardList& candidates,
                               const int32_t* indices, int32_t count, Probs* out_probs);

// The pair roads, networks chosen by select_nn_idx / pair_net_index.
void evaluate_leaves_backgame_pair(const BackgameAwarePairStrategy& strategy, const BoardList& candidates,
                                   const int32_t* indices, int32_t count, Probs* out_probs);
void evaluate_leaves_gameplan_pair(const GamePlanPairStrategy& strategy, const BoardList& candidates,
                                   const int32_t* indices, int32_t count, Probs* out_probs);

}  // namespace ravek
