/*
 * Rates a strategy on benchmark decisions for Python callers. Each binding first turns the list of
 * decision dicts into BenchmarkScenario values. It then builds a GamePlanStrategy from five
 * weights files and their hidden sizes, wrapping it in a MultiPlyStrategy for the N-ply form.
 * Scoring runs through score_benchmark_pr with the interpreter lock released, and result_dict
 * turns the PRScoreResult into a dict of overall and per-plan ratings and counts.
 */
#include "python/training/pr_scoring.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "python/conventions.h"
#include "python/items.h"
#include "search/multiply_strategy.h"
#include "strategy/game_plan_strategy.h"
#include "training/pr_scoring.h"

namespace ravek::bindings {

namespace {

// Labels plan index p of the result's per-plan arrays: entry p of plan_n, plan_error and
// plan_n_with_error is reported under the p-th name here.
constexpr const char* kPlanKeys[5] = {"purerace", "racing", "attacking", "priming", "anchoring"};

// Passed to item_dict as the description of the expected shape when a decision item is not a dict.
constexpr const char* kDecisionForm = "a dict {board, dice, candidates, rollout_equities}";

// One decision dict: its four entries read and converted in order, then
// checked, so that a bad decision is refused before any weights are read.
BenchmarkScenario decision_from(py::handle item, const ItemPlace& place) {
    const py::dict d = item_dict(item, place, kDecisionForm);
    const Board board = board_item(d["board"], place.key("board"));
    const auto dice = cast_item<std::vector<int32_t>>(d["dice"], place.key("dice"), "a sequence of two ints");
    // Kept as its own place so that each candidate board can be reported by its index through
    // nth(j).
    const ItemPlace candidates_place = place.key("candidates");
    const auto candidates = cast_item<std::vector<std::vector<int32_t>>>(
        d["candidates"], candidates_place, "a list of boards, each a sequence of 26 ints");
    BoardList boards;
    boards.reserve(candidates.size());
    // Every candidate goes through board_item one at a time, so the first malformed board stops
    // the conversion.
    for (size_t j = 0; j < candidates.size(); ++j) boards.push_back(board_item(candidates[j], candidates_place.nth(j)));
    auto equities =
        cast_item<std::vector<double>>(d["rollout_equities"], place.key("rollout_equities"), "a sequence of floats");
    // Declared outside the callable because check_item takes the work as a lambda; the scenario is
    // filled by assignment inside it.
    BenchmarkScenario scenario;
    check_item(place, [&] {
        // Checked before dice[0] and dice[1] are read. A sequence longer than two passes, and only
        // its first two values are used.
        if (dice.size() < 2)
            throw std::invalid_argument("dice must hold two values, got " + std::to_string(dice.size()));
        // Refuses dice outside 1..6 and fewer equities than candidates.
        scenario = make_scenario(board, dice[0], dice[1], std::move(boards), std::move(equities));
    });
    return scenario;
}

// Converts in list order; an exception from any decision ends the call before anything is scored.
std::vector<BenchmarkScenario> decisions_from(const py::list& decisions) {
    std::vector<BenchmarkScenario> out;
    out.reserve(decisions.size());
    for (size_t i = 0; i < decisions.size(); ++i) out.push_back(decision_from(decisions[i], ItemPlace{"decisions", i}));
    return out;
}

// Ratings are mean error per decision times 500. A total error of 0.12 over 40 decisions gives
// 0.12 / 40 * 500 = 1.5. A total or a plan with no decisions reports 0.0 instead of dividing by
// zero.
py::dict result_dict(const PRScoreResult& r) {
    const int32_t total = r.total_decisions();
    const double total_error = r.total_error();
    py::dict per_pr, per_n, per_n_with_error;
    for (size_t p = 0; p < 5; ++p) {
        per_pr[kPlanKeys[p]] = r.plan_n[p] == 0 ? 0.0 : r.plan_error[p] / r.plan_n[p] * 500.0;
        per_n[kPlanKeys[p]] = r.plan_n[p];
        per_n_with_error[kPlanKeys[p]] = r.plan_n_with_error[p];
    }
    py::dict out;
    out["overall_pr"] = total == 0 ? 0.0 : total_error / total * 500.0;
    out["total_decisions"] = total;
    out["total_error"] = total_error;
    out["n_outside"] = r.n_outside;
    out["n_skipped"] = r.n_skipped;
    out["per_plan_pr"] = per_pr;
    out["per_plan_n"] = per_n;
    out["per_plan_n_with_error"] = per_n_with_error;
    return out;
}

}  // namespace

void register_pr_scoring(py::module_& m) {
    m.def(
        "score_benchmark_pr_1ply",
        [](const py::list& decisions, const std::string& purerace, const std::string& racing,
           const std::string& attacking, const std::string& priming, const std::string& anchoring, int a, int b,
           int c, int d, int e, int32_t n_threads) {
            const std::vector<BenchmarkScenario> list = decisions_from(decisions);
            const GamePlanStrategy s(purerace, racing, attacking, priming, anchoring, a, b, c, d, e);
            // The 1-ply form passes no base strategy and an empty filter; n_threads goes through
            // unchanged, with a default of 0.
            const PRScoreResult r = without_gil([&] { return score_benchmark_pr(s, nullptr, list, {}, n_threads); });
            return result_dict(r);
        },
        py::arg("decisions"), py::arg("purerace_weights"), py::arg("racing_weights"), py::arg("attacking_weights"),
        py::arg("priming_weights"), py::arg("anchoring_weights"), py::arg("n_hidden_purerace") = 200,
        py::arg("n_hidden_racing") = 400, py::arg("n_hidden_attacking") = 400, py::arg("n_hidden_priming") = 400,
        py::arg("n_hidden_anchoring") = 400, py::arg("n_threads") = 0,
        "Score 1-ply strategy against benchmark PR data (parallel)");
    m.def(
        "score_benchmark_pr_nply",
        [](const py::list& decisions, const std::string& purerace, const std::string& racing,
           const std::string& attacking, const std::string& priming, const std::string& anchoring, int a, int b,
           int c, int d, int e, int n_plies, int filter_max_moves, float filter_threshold, int32_t n_threads) {
            const std::vector<BenchmarkScenario> list = decisions_from(decisions);
            // Held by shared_ptr for the MultiPlyStrategy; its raw pointer is also handed to the
            // scorer below.
            auto base =
                std::make_shared<GamePlanStrategy>(purerace, racing, attacking, priming, anchoring, a, b, c, d, e);
            const MoveFilter filter{filter_max_moves, filter_threshold};
            const MultiPlyStrategy nply(base, n_plies, filter, false, false, 0);
            // A static call, so the cache belongs to the class rather than to nply. It is emptied
            // before scoring so this run does not start with entries left by earlier calls.
            MultiPlyStrategy::clear_cache();
            // The lambda runs without the interpreter lock, so it touches only C++ values: the
            // converted list, the strategies and the filter.
            const PRScoreResult r =
                without_gil([&] { return score_benchmark_pr(nply, base.get(), list, filter, n_threads); });
            return result_dict(r);
        },
        py::arg("decisions"), py::arg("purerace_weights"), py::arg("racing_weights"), py::arg("attacking_weights"),
        py::arg("priming_weights"), py::arg("anchoring_weights"), py::arg("n_hidden_purerace") = 200,
        py::arg("n_hidden_racing") = 400, py::arg("n_hidden_attacking") = 400, py::arg("n_hidden_priming") = 400,
        py::arg("n_hidden_anchoring") = 400, py::arg("n_plies") = 2, py::arg("filter_max_moves") = 5,
        py::arg("filter_threshold") = 0.08f, py::arg("n_threads") = 0,
        "Score N-ply strategy against benchmark PR data (parallel)");
}

}  // namespace ravek::bindings
