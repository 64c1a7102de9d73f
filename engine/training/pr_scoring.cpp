/*
 * Scores a main strategy's checker play on graded decisions, grouped by game plan. Each decision's
 * legal moves are regenerated into per-chunk scratch. The move is picked either by the main
 * strategy alone or, when a filter strategy is given, from the filter's shortlist re-ranked by
 * main-strategy equity. The chosen move is charged against the graded list, with the error and
 * counts added to the slot of the start position's game plan. Decisions are split into contiguous
 * chunks over workers, each with one slot, and the slots are summed afterwards.
 */
#include "training/pr_scoring.h"

#include <algorithm>
#include <cstddef>

#include "core/board.h"
#include "core/game_plan.h"
#include "core/movegen.h"
#include "core/stop.h"
#include "nn/network.h"
#include "runtime/threadpool.h"
#include "strategy/strategy.h"

namespace ravek {

namespace {

// One cache line per worker's accumulator, so workers never share a line.
struct alignas(64) PRSlot {
    PRScoreResult result;
};

// A candidate's filter equity and its index in the move list.
struct RankedMove {
    double equity;
    int32_t index;
};

// Scratch of one chunk, reused for every decision.
struct ChunkScratch {
    BoardList moves;
    std::vector<RankedMove> ranked;
    ChunkScratch() {
        moves.reserve(32);
        ranked.reserve(32);
    }
};

// The filter strategy's shortlist, best first; never empty, since the best
// move is always kept (a filter that keeps nothing would leave no choice).
void shortlist(const Strategy& filter_strategy, const Board& board, const MoveFilter& filter,
               ChunkScratch& scratch) {
    // The race flag is computed once for the position and passed to every evaluation.
    const bool race = is_race(board);
    auto& ranked = scratch.ranked;
    ranked.clear();
    for (size_t i = 0; i < scratch.moves.size(); ++i) {
        ranked.push_back({filter_strategy.evaluate(scratch.moves[i], race), static_cast<int32_t>(i)});
    }
    // Equal equities keep move order, so the shortlist does not depend on the
    // sort's implementation.
    std::sort(ranked.begin(), ranked.end(), [](const RankedMove& a, const RankedMove& b) {
        if (a.equity != b.equity) return a.equity > b.equity;
        return a.index < b.index;
    });
    const double best = ranked.front().equity;
    const double threshold = filter.threshold;
    size_t keep = 1;
    // Keeps moves while they are within threshold of the best and below max_moves; since the list
    // is sorted, the first miss ends it. For example, best 0.50, threshold 0.1, max_moves 3 and
    // equities 0.50, 0.45, 0.38 keep two moves, as 0.12 exceeds 0.1.
    while (keep < ranked.size() && static_cast<int32_t>(keep) < filter.max_moves &&
           !(best - ranked[keep].equity > threshold)) {
        ++keep;
    }
    ranked.resize(keep);
}

size_t choose_move(const Strategy& main, const Strategy* filter_strategy, const BenchmarkScenario& d,
                   const MoveFilter& filter, ChunkScratch& scratch) {
    const BoardList& moves = scratch.moves;
    if (filter_strategy == nullptr) {
        const int i = main.best_move_index(moves, d.start_board);
        return static_cast<size_t>(std::clamp(i, 0, static_cast<int>(moves.size()) - 1));
    }
    shortlist(*filter_strategy, d.start_board, filter, scratch);
    // Starts at the filter's best so there is a result even if no main equity exceeds -1e9, and
    // the strict > keeps the filter's order on ties.
    size_t chosen = static_cast<size_t>(scratch.ranked.front().index);
    double best = -1e9;
    for (const RankedMove& m : scratch.ranked) {
        const double equity =
            NeuralNetwork::compute_equity(main.evaluate_board(moves[static_cast<size_t>(m.index)], d.start_board));
        if (equity > best) {
            best = equity;
            chosen = static_cast<size_t>(m.index);
        }
    }
    return chosen;
}

void score_decision(const Strategy& main, const Strategy* filter_strategy, const BenchmarkScenario& d,
                    const MoveFilter& filter, ChunkScratch& scratch, PRScoreResult& r) {
    // Only candidates that have an equity count (make_scenario guarantees
    // one for each).
    const size_t k = std::min(d.ranked_boards.size(), d.ranked_errors.size());
    // With fewer than two priced candidates there is no spread to charge, so the decision is only
    // counted as skipped.
    if (k < 2) {
        ++r.n_skipped;
        return;
    }
    // Classified from the start position, and the result indexes the five per-plan arrays.
    const int plan = classify_game_plan(d.start_board);
    possible_moves(d.start_board, d.die1, d.die2, scratch.moves);
    const Board& chosen = scratch.moves[choose_move(main, filter_strategy, d, filter, scratch)];

    // top and bottom are the largest and smallest of the first k values. The error is top minus
    // the chosen board's value, or top minus bottom for a move outside the list; for example,
    // values 0.3, 0.1 and 0.2 charge 0.1 for the third board and 0.2 for an outside move.
    double top = -1e9, bottom = 1e9;
    for (size_t j = 0; j < k; ++j) {
        top = std::max(top, d.ranked_errors[j]);
        bottom = std::min(bottom, d.ranked_errors[j]);
    }
    double value = bottom;
    const auto match = std::find(d.ranked_boards.begin(), d.ranked_boards.begin() + static_cast<ptrdiff_t>(k), chosen);
    if (match != d.ranked_boards.begin() + static_cast<ptrdiff_t>(k)) {
        value = d.ranked_errors[static_cast<size_t>(match - d.ranked_boards.begin())];
    } else {
        ++r.n_outside;
    }
    const double error = top - value;
    r.plan_error[static_cast<size_t>(plan)] += error;
    ++r.plan_n[static_cast<size_t>(plan)];
    // Only a strictly positive error counts toward plan_n_with_error.
    if (error > 0.0) ++r.plan_n_with_error[static_cast<size_t>(plan)];
}

}  // namespace

void PRScoreResult::add(const PRScoreResult& other) {
    for (size_t p = 0; p < 5; ++p) {
        plan_error[p] += other.plan_error[p];
        plan_n[p] += other.plan_n[p];
        plan_n_with_error[p] += other.plan_n_with_error[p];
    }
    n_outside += other.n_outside;
    n_skipped += other.n_skipped;
}

// Skipped decisions never reach plan_n, so they are excluded here, while moves outside the list
// are included.
int32_t PRScoreResult::total_decisions() const {
    int32_t n = 0;
    for (int32_t c : plan_n) n += c;
    return n;
}

double PRScoreResult::total_error() const {
    double sum = 0.0;
    for (double e : plan_error) sum += e;
    return sum;
}

PRScoreResult score_pr_chunk(const Strategy& main, const Strategy* filter_strategy,
                             const std::vector<BenchmarkScenario>& decisions, size_t first, size_t count,
                             const MoveFilter& filter) {
    ChunkScratch scratch;
    PRScoreResult r;
    for (size_t i = first; i < first + count; ++i) {
        // Polled once per decision, with the same scratch lists reused across the whole chunk.
        poll_stop();
        score_decision(main, filter_strategy, decisions[i], filter, scratch, r);
    }
    return r;
}

PRScoreResult score_benchmark_pr(const Strategy& main, const Strategy* filter_strategy,
                                 const std::vector<BenchmarkScenario>& decisions, const MoveFilter& filter,
                                 int32_t n_threads) {
    const size_t n = decisions.size();
    if (n == 0) return {};
    const size_t threads = static_cast<size_t>(n_threads < 1 ? hardware_threads() : n_threads);
    // At least one worker, and no more than one per kPRGrain decisions or one per thread; a single
    // worker scores on the caller.
    const size_t workers = std::min(threads, std::max<size_t>(1, n / kPRGrain));
    if (workers == 1) return score_pr_chunk(main, filter_strategy, decisions, 0, n, filter);

    std::vector<PRSlot> slots(workers);
    // The first n % workers chunks take one extra decision, so the chunks tile 0..n-1
    // contiguously.
    const size_t base = n / workers, extra = n % workers;
    parallel_for(static_cast<int32_t>(workers), static_cast<int32_t>(workers), [&](int32_t w) {
        const size_t i = static_cast<size_t>(w);
        const size_t first = i * base + std::min(i, extra);
        slots[i].result = score_pr_chunk(main, filter_strategy, decisions, first, base + (i < extra ? 1 : 0), filter);
    });
    PRScoreResult sum;
    for (const PRSlot& slot : slots) sum.add(slot.result);
    return sum;
}

}  // namespace ravek
