/*
 * Scores a strategy on graded checker-play scenarios. Each scorer first checks every scenario's
 * dice. It then splits the scenarios into contiguous chunks, one per worker, with the worker count
 * bounded by the thread count and by how many benchmark_grain-sized groups the set holds; a single
 * worker runs on the caller. Each worker regenerates a scenario's candidate moves into a reused
 * list, lets the strategy pick one and charges its error through scenario_error. ScenarioSet's
 * reserve and add refuse changes while a ScoringHold on the set is alive.
 */
#include "training/benchmark.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/board.h"
#include "core/movegen.h"
#include "core/stop.h"
#include "rollout/rollout_strategy.h"
#include "search/multiply_strategy.h"
#include "runtime/threadpool.h"
#include "strategy/strategy.h"

namespace ravek {

namespace {

// A worker's share of the scenarios: indices begin through begin + count - 1.
struct ScenarioChunk {
    int32_t begin;
    int32_t count;
};

// One cache line per worker's result, so workers never share a line.
struct alignas(64) ResultSlot {
    BenchmarkResult result;
};

// Workers = min(threads, max(1, n / grain)). For example, 1000 scenarios at grain 64 give 15
// grains, so 8 threads use 8 workers, while 30 scenarios give 0 grains and one worker. The grain
// count is capped at INT32_MAX before narrowing.
int32_t worker_count(const Strategy& strategy, size_t n, int32_t n_threads) {
    const int32_t threads = n_threads < 1 ? hardware_threads() : n_threads;
    const int32_t grains = static_cast<int32_t>(std::min<size_t>(n / static_cast<size_t>(benchmark_grain(strategy)),
                                                                 static_cast<size_t>(INT32_MAX)));
    return std::min(std::max(1, grains), threads);
}

// Worker i's chunk of n scenarios over w workers, where the first n % w chunks get one extra
// scenario; for n = 10 and w = 3 the chunks are {0,4}, {4,3} and {7,3}.
ScenarioChunk chunk_of(int32_t i, int32_t n, int32_t w) {
    const int32_t q = n / w, m = n % w;
    return {i * q + std::min(i, m), q + (i < m ? 1 : 0)};
}

bool valid_die(int32_t die) { return die >= 1 && die <= 6; }

// Every scenario's roll, before any worker starts: a scenario made in Python
// as a blank record has dice 0, and move generation has no roll for them.
void check_scenario_dice(const ScenarioSet& set) {
    for (size_t i = 0; i < set.scenarios.size(); ++i) {
        const BenchmarkScenario& s = set.scenarios[i];
        if (!valid_die(s.die1) || !valid_die(s.die2))
            throw std::invalid_argument("scenario " + std::to_string(i) + " has dice (" + std::to_string(s.die1) +
                                        ", " + std::to_string(s.die2) + "): die1 and die2 must be between 1 and 6");
    }
}

}  // namespace

int32_t checked_die(int32_t die) {
    if (!valid_die(die)) throw std::invalid_argument("a die must be between 1 and 6, got " + std::to_string(die));
    return die;
}

BenchmarkScenario make_scenario(const Board& start_board, int32_t die1, int32_t die2, BoardList ranked_boards,
                                std::vector<double> ranked_errors) {
    if (!valid_die(die1) || !valid_die(die2)) {
        throw std::invalid_argument("die1 and die2 must be between 1 and 6");
    }
    // Extra errors are accepted, but fewer would leave a ranked board without a price.
    if (ranked_errors.size() < ranked_boards.size()) {
        throw std::invalid_argument("ranked_errors must hold an error for every ranked board (" +
                                    std::to_string(ranked_boards.size()) + " boards, " +
                                    std::to_string(ranked_errors.size()) + " errors)");
    }
    BenchmarkScenario s;
    s.start_board = start_board;
    s.die1 = die1;
    s.die2 = die2;
    s.ranked_boards = std::move(ranked_boards);
    s.ranked_errors = std::move(ranked_errors);
    return s;
}

double BenchmarkResult::score() const {
    // For example, a total_error of 3.5 over 7 scenarios gives 0.5 * 1000 = 500.
    if (count <= 0) return 0.0;
    return total_error / count * 1000.0;
}

double scenario_error(const Strategy& strategy, const BenchmarkScenario& scenario, BoardList& candidates) {
    // Polled once per scenario, before its moves are generated.
    poll_stop();
    possible_moves(scenario.start_board, scenario.die1, scenario.die2, candidates);
    size_t chosen = 0;
    // A lone candidate is taken without asking the strategy, and an index from the strategy that
    // falls outside the list is clamped to the list's ends.
    if (candidates.size() > 1) {
        const int i = strategy.best_move_index(candidates, scenario.start_board);
        chosen = static_cast<size_t>(std::clamp(i, 0, static_cast<int>(candidates.size()) - 1));
    }
    // Ranked boards are stored flipped, so the chosen board is flipped before it is matched.
    const Board answer = flip_board(candidates[chosen]);
    const size_t n_errors = scenario.ranked_errors.size();
    for (size_t j = 0; j < scenario.ranked_boards.size(); ++j) {
        if (scenario.ranked_boards[j] != answer) continue;
        // The first ranked board costs 0 whatever ranked_errors[0] holds, and a match with no
        // error of its own is priced like an unranked move.
        if (j == 0) return 0.0;
        return j < n_errors ? scenario.ranked_errors[j] : (n_errors >= 2 ? scenario.ranked_errors.back() : 0.0);
    }
    // An unranked move costs the last error, or 0 when there are fewer than two errors.
    return n_errors >= 2 ? scenario.ranked_errors.back() : 0.0;
}

int32_t benchmark_grain(const Strategy& strategy) {
    // Costly strategies get small grains, so even a modest set spreads over several workers.
    if (dynamic_cast<const RolloutStrategy*>(&strategy) != nullptr) return 4;
    if (dynamic_cast<const MultiPlyStrategy*>(&strategy) != nullptr) return 8;
    return 64;
}

BenchmarkResult score_benchmarks(const Strategy& strategy, const ScenarioSet& set, int32_t n_threads) {
    check_scenario_dice(set);
    const auto& all = set.scenarios;
    const size_t n = all.size();
    if (n == 0) return {};
    const int32_t w = worker_count(strategy, n, n_threads);
    // Serial path: the caller scores everything with one reused candidate list.
    if (w <= 1) {
        BoardList candidates;
        candidates.reserve(32);
        BenchmarkResult r;
        for (const BenchmarkScenario& s : all) {
            r.total_error += scenario_error(strategy, s, candidates);
            ++r.count;
        }
        return r;
    }
    // Each worker writes only its own slot, and the caller sums the slots after parallel_for
    // returns, so no locking is needed.
    std::vector<ResultSlot> slots(static_cast<size_t>(w));
    const int32_t total = static_cast<int32_t>(n);
    parallel_for(w, w, [&](int32_t i) {
        const ScenarioChunk c = chunk_of(i, total, w);
        BoardList candidates;
        candidates.reserve(32);
        BenchmarkResult local;
        for (int32_t k = 0; k < c.count; ++k) {
            local.total_error += scenario_error(strategy, all[static_cast<size_t>(c.begin + k)], candidates);
            ++local.count;
        }
        slots[static_cast<size_t>(i)].result = local;
    });
    BenchmarkResult sum;
    for (const ResultSlot& slot : slots) {
        sum.total_error += slot.result.total_error;
        sum.count += slot.result.count;
    }
    return sum;
}

void score_benchmarks_per_scenario(const Strategy& strategy, const ScenarioSet& set, double* errors,
                                   int32_t n_threads) {
    check_scenario_dice(set);
    const auto& all = set.scenarios;
    const size_t n = all.size();
    if (n == 0) return;
    const int32_t w = worker_count(strategy, n, n_threads);
    const int32_t total = static_cast<int32_t>(n);
    // Each scenario's error goes to its own index, so the chunks write disjoint parts of errors.
    auto run = [&](ScenarioChunk c) {
        BoardList candidates;
        candidates.reserve(32);
        for (int32_t k = 0; k < c.count; ++k) {
            errors[c.begin + k] = scenario_error(strategy, all[static_cast<size_t>(c.begin + k)], candidates);
        }
    };
    if (w <= 1) {
        run({0, total});
        return;
    }
    parallel_for(w, w, [&](int32_t i) { run(chunk_of(i, total, w)); });
}

}  // namespace ravek

void ScenarioSet::check_unheld() const {
    // holds_ counts the ScoringHold objects alive on this set, and any live hold refuses the
    // change.
    if (holds_.load() != 0) throw std::logic_error("a ScenarioSet cannot change while it is being scored");
}

void ScenarioSet::reserve(size_t n) {
    check_unheld();
    scenarios.reserve(n);
}

void ScenarioSet::add(ravek::BenchmarkScenario scenario) {
    check_unheld();
    scenarios.push_back(std::move(scenario));
}
