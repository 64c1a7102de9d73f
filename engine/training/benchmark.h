// Benchmark scoring: checker-play problems with graded answers (a position, a
// roll, the good moves in order of merit and what each costs), and the
// scorers that charge a strategy the error of the move it chooses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.h"

namespace ravek {

class Strategy;

struct BenchmarkScenario {
    Board start_board{};  // before the move, seen from the side to move
    int32_t die1 = 0;
    int32_t die2 = 0;
    BoardList ranked_boards;            // best first, each the flip of the mover's post-move board
    std::vector<double> ranked_errors;  // one per ranked board; the last also prices unranked moves
};

// A die of a scenario's roll: 1..6, else std::invalid_argument.
int32_t checked_die(int32_t die);

// Builds a scenario, refusing what the scorer could not use: dice outside
// 1..6 and fewer errors than ranked boards (std::invalid_argument).
BenchmarkScenario make_scenario(const Board& start_board, int32_t die1, int32_t die2, BoardList ranked_boards,
                                std::vector<double> ranked_errors);

struct BenchmarkResult {
    double total_error = 0.0;
    int32_t count = 0;

    // Mean error times 1000 (0 when nothing was scored).
    double score() const;
};

// The error a chosen move costs in a scenario: 0 for the first ranked answer,
// ranked_errors[j] for the first match at j > 0, and for a move outside the
// list the last error when there are two or more, else 0.
double scenario_error(const Strategy& strategy, const BenchmarkScenario& scenario, BoardList& candidates);

// Scenarios per scoring worker: 4 for a rollout, 8 for an N-ply search, else
// 64, so that cheap strategies score in large chunks.
int32_t benchmark_grain(const Strategy& strategy);

}  // namespace ravek

// An ordered list of scenarios filled from Python one at a time. The scorers
// read it from several threads; while a scoring call holds it (ScoringHold)
// it refuses changes.
class ScenarioSet {
public:
    std::vector<ravek::BenchmarkScenario> scenarios;

    void reserve(size_t n);
    size_t size() const { return scenarios.size(); }
    // std::logic_error while a scoring call holds the set.
    void add(ravek::BenchmarkScenario scenario);

    class ScoringHold {
    public:
        explicit ScoringHold(const ScenarioSet& set) : set_(set) { set_.holds_.fetch_add(1); }
        ScoringHold(const ScoringHold&) = delete;
        ScoringHold& operator=(const ScoringHold&) = delete;
        ~ScoringHold() { set_.holds_.fetch_sub(1); }

    private:
        const ScenarioSet& set_;
    };

private:
    void check_unheld() const;
    mutable std::atomic<int32_t> holds_{0};
};

namespace ravek {

// The total error and count of every scenario, on up to n_threads workers
// (below 1: every CPU of the process) of the shared pool in contiguous chunks.
// A scenario whose dice are not both 1..6 (a blank record) is refused with
// std::invalid_argument before anything is scored; so in the per-scenario
// form.
BenchmarkResult score_benchmarks(const Strategy& strategy, const ScenarioSet& scenarios, int32_t n_threads);

// errors[i] = the error of scenario i (errors holds one entry per scenario).
void score_benchmarks_per_scenario(const Strategy& strategy, const ScenarioSet& scenarios, double* errors,
                                   int32_t n_threads);

}  // namespace ravek
