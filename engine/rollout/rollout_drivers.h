// The drivers that run all trials of one rollout and turn them into
// statistics: a post-move position without cube, a cube decision (no double
// and double/take over the same dice), and a cube decision in batches until
// its no-double standard error is small enough.
//
// Each call prepares the per-roll tables, spreads the trials over the
// process-wide pool eight at a time, window by window (trial i always plays
// dice stream i, made as it starts, and the results of a window are summed in
// trial order, so results never depend on the thread count), and reports
// progress. A cancel or a stop of the call reaches every trial at its next
// move; a cancelled rollout throws RolloutCancelled once all its workers have
// stopped. An exception from a trial or from the progress function stops the
// other workers at their next chunk and is rethrown once they all have.
//
// Callers hold the strategy's entry lock (nested rollouts need none).
#pragma once

#include "core/types.h"
#include "cube/cube_info.h"
#include "rollout/rollout_config.h"
#include "rollout/rollout_strategy.h"

namespace ravek {

// Units: money values are in units of info.cube_value, match values are the
// MWC of the side on roll (cubeless statistics are always cubeless equity).
RolloutResult run_rollout_trials(const RolloutStrategy& rollout, const Board& board,
                                 const RolloutProgress& progress);
CubeRolloutResult rollout_cube_decision(const RolloutStrategy& rollout, const Board& board, const CubeInfo& info,
                                        const RolloutProgress& progress);
CubeRolloutResult rollout_cube_decision_to_target_se(const RolloutStrategy& rollout, const Board& board,
                                                     const CubeInfo& info, const RolloutProgress& progress);

// The standard error of n values from their sum and sum of squares:
// sqrt(max(0, s2 / n - (s / n)^2) / n).
double rollout_std_error(double sum, double sum_sq, int64_t n);

}  // namespace ravek
