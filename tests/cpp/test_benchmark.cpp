// Benchmark scoring in the engine: a lone candidate is never put to the
// strategy, errors of scoring workers reach the caller, a scenario without a
// roll is refused before anything is scored, and a set being scored refuses
// changes.
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "core/board.h"
#include "core/movegen.h"
#include "strategy/pubeval.h"
#include "training/benchmark.h"

using namespace ravek;

namespace {

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

class Failing : public PubEval {
public:
    int best_move_index(const BoardList&, const Board&) const override { throw std::runtime_error("strategy failed"); }
};

class Counting : public PubEval {
public:
    mutable std::atomic<int> calls{0};
    int best_move_index(const BoardList& c, const Board& pre_move) const override {
        ++calls;
        return PubEval::best_move_index(c, pre_move);
    }
};

}  // namespace

TEST(a_lone_candidate_is_not_put_to_the_strategy) {
    Board closed{};
    closed[25] = 1;
    for (int p = 19; p <= 24; ++p) closed[p] = -2;
    ScenarioSet set;
    set.add(make_scenario(closed, 3, 5, {}, {}));
    const Failing failing;
    const BenchmarkResult r = score_benchmarks(failing, set, 1);
    CHECK(r.count == 1 && r.total_error == 0.0);
}

TEST(a_scoring_error_reaches_the_caller_from_any_worker) {
    ScenarioSet set;
    for (int i = 0; i < 300; ++i) set.add(make_scenario(kStart, 1 + i % 6, 1 + (i / 6) % 6, {}, {}));
    const Failing failing;
    for (int threads : {1, 4}) {
        CHECK_THROWS_WHAT(score_benchmarks(failing, set, threads), std::runtime_error, "strategy failed");
        std::vector<double> errors(set.size());
        CHECK_THROWS(score_benchmarks_per_scenario(failing, set, errors.data(), threads), std::runtime_error);
    }
}

// A blank record (dice 0, 0) or one edited past the dice's range, anywhere in
// the set, stops the scoring before any worker has scored a scenario.
TEST(a_scenario_without_a_roll_is_refused_before_scoring) {
    BenchmarkScenario blank;
    BenchmarkScenario too_high = make_scenario(kStart, 3, 1, {}, {});
    too_high.die2 = 1000000;
    BenchmarkScenario negative = make_scenario(kStart, 3, 1, {}, {});
    negative.die1 = -1;
    for (const BenchmarkScenario& bad : {blank, too_high, negative}) {
        ScenarioSet set;
        for (int i = 0; i < 300; ++i) set.add(make_scenario(kStart, 1 + i % 6, 1 + (i / 6) % 6, {}, {}));
        set.scenarios.push_back(bad);
        const Counting counting;
        for (int threads : {1, 4}) {
            CHECK_THROWS(score_benchmarks(counting, set, threads), std::invalid_argument);
            std::vector<double> errors(set.size(), -1.0);
            CHECK_THROWS(score_benchmarks_per_scenario(counting, set, errors.data(), threads), std::invalid_argument);
            CHECK(errors.front() == -1.0 && errors.back() == -1.0);
        }
        CHECK(counting.calls.load() == 0);
    }
    CHECK_THROWS_WHAT(checked_die(7), std::invalid_argument, "a die must be between 1 and 6, got 7");
    CHECK(checked_die(1) == 1 && checked_die(6) == 6);
}

TEST(a_set_being_scored_refuses_changes) {
    ScenarioSet set;
    {
        const ScenarioSet::ScoringHold hold(set);
        CHECK_THROWS(set.add(make_scenario(kStart, 3, 1, {}, {})), std::logic_error);
        CHECK_THROWS(set.reserve(8), std::logic_error);
    }
    set.add(make_scenario(kStart, 3, 1, {}, {}));
    CHECK(set.size() == 1);
}

CHECK_MAIN()
