// Performance-rating scoring in the engine: the counting rules, chunked
// scoring on the pool adding up to the serial result, and a filter stage
// that would keep nothing still choosing a move.
#include <algorithm>
#include <cmath>
#include <utility>
#include <stdexcept>
#include <vector>

#include "check.h"
#include "core/board.h"
#include "core/game_plan.h"
#include "core/movegen.h"
#include "strategy/pubeval.h"
#include "training/pr_scoring.h"

using namespace ravek;

namespace {

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

// Decisions over every roll from positions along one line of play: all
// candidates, equities -0.01 * index.
std::vector<BenchmarkScenario> decisions(size_t n) {
    std::vector<BenchmarkScenario> out;
    const PubEval pe;
    Board b = kStart;
    for (int k = 0; out.size() < n; ++k) {
        const int d1 = 1 + k % 6, d2 = 1 + (k / 6) % 6;
        BoardList moves = possible_moves(b, d1, d2);
        std::vector<double> equities;
        for (size_t i = 0; i < moves.size(); ++i) equities.push_back(-0.01 * static_cast<double>(i));
        const Board next = flip_board(moves[static_cast<size_t>(pe.best_move_index(moves, b))]);
        out.push_back(make_scenario(b, d1, d2, std::move(moves), std::move(equities)));
        b = check_game_over(next) != 0 ? kStart : next;
    }
    return out;
}

bool same(const PRScoreResult& a, const PRScoreResult& b) {
    for (size_t p = 0; p < 5; ++p) {
        if (std::abs(a.plan_error[p] - b.plan_error[p]) > 1e-9) return false;
    }
    return a.plan_n == b.plan_n && a.plan_n_with_error == b.plan_n_with_error && a.n_outside == b.n_outside &&
           a.n_skipped == b.n_skipped;
}

}  // namespace

TEST(the_error_is_the_chosen_candidates_loss) {
    const PubEval pe;
    const std::vector<BenchmarkScenario> all = decisions(200);
    PRScoreResult expected;
    for (const BenchmarkScenario& d : all) {
        const int plan = classify_game_plan(d.start_board);
        if (d.ranked_boards.size() < 2) {
            ++expected.n_skipped;
            continue;
        }
        // Candidates are all the moves in move order, so the choice's index
        // is its equity's.
        const int i = pe.best_move_index(d.ranked_boards, d.start_board);
        expected.plan_error[static_cast<size_t>(plan)] += 0.01 * i;
        ++expected.plan_n[static_cast<size_t>(plan)];
        if (i > 0) ++expected.plan_n_with_error[static_cast<size_t>(plan)];
    }
    CHECK(expected.n_skipped > 0 && expected.total_decisions() > 100);
    CHECK(same(score_benchmark_pr(pe, nullptr, all, {}, 1), expected));
}

TEST(chunks_on_the_pool_add_up_to_the_serial_result) {
    const PubEval pe;
    const std::vector<BenchmarkScenario> all = decisions(1000);
    const PRScoreResult serial = score_pr_chunk(pe, nullptr, all, 0, all.size(), {});
    for (int threads : {1, 2, 3, 8, 64}) CHECK(same(score_benchmark_pr(pe, nullptr, all, {}, threads), serial));
    const MoveFilter filter{3, 0.5f};
    const PRScoreResult filtered = score_pr_chunk(pe, &pe, all, 0, all.size(), filter);
    CHECK(same(score_benchmark_pr(pe, &pe, all, filter, 4), filtered));
}

TEST(a_filter_that_would_keep_nothing_keeps_the_best) {
    const PubEval pe;
    const std::vector<BenchmarkScenario> all = decisions(300);
    const PRScoreResult best_only = score_benchmark_pr(pe, &pe, all, {1, 0.0f}, 1);
    CHECK(same(best_only, score_benchmark_pr(pe, nullptr, all, {}, 1)));
    for (MoveFilter f : {MoveFilter{0, 0.1f}, MoveFilter{-3, 0.1f}, MoveFilter{5, -1.0f}}) {
        CHECK(same(score_benchmark_pr(pe, &pe, all, f, 1), best_only));
    }
}

TEST(missing_equities_are_never_read) {
    // Built around make_scenario, which would refuse it: two candidates, one
    // equity. Only candidates with an equity count, so it is skipped.
    BoardList moves = possible_moves(kStart, 3, 1);
    const size_t n = moves.size();
    BenchmarkScenario d = make_scenario(kStart, 3, 1, std::move(moves), std::vector<double>(n, 0.0));
    d.ranked_errors.resize(1);
    const PubEval pe;
    const PRScoreResult r = score_benchmark_pr(pe, nullptr, {d}, {}, 1);
    CHECK(r.n_skipped == 1 && r.total_decisions() == 0);
}

TEST(a_scoring_error_reaches_the_caller) {
    class Failing : public PubEval {
    public:
        int best_move_index(const BoardList&, const Board&) const override { throw std::runtime_error("failed"); }
    };
    const Failing failing;
    const std::vector<BenchmarkScenario> all = decisions(300);
    for (int threads : {1, 4}) CHECK_THROWS(score_benchmark_pr(failing, nullptr, all, {}, threads), std::runtime_error);
}

CHECK_MAIN()
