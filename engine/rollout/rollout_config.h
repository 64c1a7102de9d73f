// The records that configure a rollout and carry its results.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/types.h"
#include "search/move_filter.h"

namespace ravek {

// How a trial decides one kind of action (checker play or cube action).
struct TrialEvalConfig {
    int32_t ply = 0;             // search depth; 0 or less: the configuration's default
    int32_t rollout_trials = 0;  // above 0: decide by a nested truncated rollout of this many trials
    int32_t rollout_depth = 5;   // truncation depth of that nested rollout
    int32_t rollout_ply = 1;     // decision ply of that nested rollout

    bool is_set() const { return ply > 0 || rollout_trials > 0; }
    bool is_rollout() const { return rollout_trials > 0; }
};

// Every setting of one rollout, copied by value into the strategy that runs it.
struct RolloutConfig {
    int32_t n_trials = 36;
    int32_t truncation_depth = 7;  // 0 or less: trials run to the end (at most 200 moves)
    int32_t decision_ply = 1;
    int32_t truncation_ply = -1;  // below 1: decision_ply
    bool enable_vr = true;
    bool parallelize_trials = false;
    MoveFilter filter{5, 0.08f};
    int32_t n_threads = 0;  // below 1: decided by the rollout's thread rule
    uint32_t seed = 42;
    int32_t late_ply = -1;  // below 1: decision_ply
    int32_t late_threshold = 20;
    int32_t ultra_late_threshold = 2;
    bool cubeful_trial_moves = true;
    int32_t cubeful_late_threshold = 0;  // below 1: ultra_late_threshold
    TrialEvalConfig checker;
    TrialEvalConfig checker_late;
    TrialEvalConfig cube;
    TrialEvalConfig cube_late;
    const std::atomic<bool>* cancel_flag = nullptr;  // the owning strategy's flag
    double target_se = 0.0;  // above 0: cube rollouts run in batches until reached
    int32_t max_batches = 50;
};

// One cubeless rollout: means over the trials and their standard errors
// sqrt(max(0, mean(x^2) - mean(x)^2) / n).
struct RolloutResult {
    double equity = 0.0;
    double std_error = 0.0;
    std::array<float, 5> mean_probs{};
    std::array<float, 5> prob_std_errors{};
    double scalar_vr_equity = 0.0;
    double scalar_vr_se = 0.0;
};

// A cube decision by rollout, from the player's side: money branch values in
// units of the current cube (double/pass 1.0), match values as MWC.
struct CubeRolloutResult {
    double equity_nd = 0.0;
    double equity_nd_se = 0.0;
    double equity_dt = 0.0;
    double equity_dt_se = 0.0;
    double cubeless_equity = 0.0;
    double cubeless_se = 0.0;
    Probs probs{};
    Probs prob_std_errors{};
    double scalar_vr_equity = 0.0;
    double scalar_vr_se = 0.0;
    bool batched = false;      // run in batches to a target standard error:
    int32_t batches = 1;       // how many
    int64_t total_trials = 0;  // their trials
    bool converged = true;     // false: stopped at max_batches short of the target
};

// The cubeful value of a post-move position by rollout, with the cubeless
// results of the same trials.
struct CubefulRolloutResult {
    double cubeful_equity = 0.0;
    double cubeful_se = 0.0;
    double equity = 0.0;
    double std_error = 0.0;
    Probs probs{};
    Probs prob_std_errors{};
    double scalar_vr_equity = 0.0;
    double scalar_vr_se = 0.0;
};

}  // namespace ravek
