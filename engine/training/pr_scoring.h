// Performance rating: a strategy judged on rated checker-play decisions, each
// a position, its roll, the candidate moves and every candidate's rollout
// equity. A decision's error is the best candidate's equity minus that of the
// move the strategy chooses; the rating (PR) is the mean error per decision
// times 500, overall and per game plan.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "search/move_filter.h"
#include "training/benchmark.h"

namespace ravek {

class Strategy;

// A decision is held as a BenchmarkScenario built by make_scenario (dice in
// 1..6): ranked_boards are the candidates as the mover sees them (unflipped)
// and ranked_errors their rollout equities, in the same order.
struct PRScoreResult {
    std::array<double, 5> plan_error{};  // by GamePlan of the decision's board
    std::array<int32_t, 5> plan_n{};
    std::array<int32_t, 5> plan_n_with_error{};  // decisions whose error is above 0
    int32_t n_outside = 0;                       // chosen move not among the candidates
    int32_t n_skipped = 0;                       // fewer than two candidates: not scored

    void add(const PRScoreResult& other);
    int32_t total_decisions() const;
    double total_error() const;  // 0.0 plus each plan's sum, in plan order
};

// Decisions per scoring worker, for every kind of strategy.
constexpr int32_t kPRGrain = 64;

// The decisions [first, first + count). Without a filter strategy the main
// strategy chooses among all moves of the roll. With one (N-ply rating), the
// filter strategy ranks the moves by equity and keeps the best, then those
// within filter.threshold of it, at most filter.max_moves (at least the best
// is always kept); the main strategy chooses among those by the equity of
// evaluate_board, the first of equal maxima winning.
PRScoreResult score_pr_chunk(const Strategy& main, const Strategy* filter_strategy,
                             const std::vector<BenchmarkScenario>& decisions, size_t first, size_t count,
                             const MoveFilter& filter);

// Every decision, on up to n_threads workers (below 1: every hardware thread)
// with one worker per full kPRGrain decisions, in contiguous chunks.
PRScoreResult score_benchmark_pr(const Strategy& main, const Strategy* filter_strategy,
                                 const std::vector<BenchmarkScenario>& decisions, const MoveFilter& filter,
                                 int32_t n_threads);

}  // namespace ravek
