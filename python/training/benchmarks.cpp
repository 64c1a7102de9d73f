/*
 * Registers the Python benchmark records and every score_benchmarks_* function. Each scorer builds
 * its strategy on the stack from its arguments (weights files, PubEval weights, or a strategy
 * object passed in) and hands it to score or score_each. Those two take a ScoringHold on the set
 * and then run the engine with the interpreter lock released. A plain Python list of scenarios is
 * first copied into a temporary ScenarioSet by score_list. Where one name has a set overload and a
 * list overload, the set overload is registered first, so it is tried first. The game-plan and
 * pair scorers come from templates whose kEach flag picks between the total result and a list of
 * per-scenario errors.
 */
#include "python/training/benchmarks.h"

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "python/conventions.h"
#include "python/game_plan_params.h"
#include "python/items.h"
#include "rollout/rollout_strategy.h"
#include "search/multiply_strategy.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/multi_nn_strategy.h"
#include "strategy/nn_strategy.h"
#include "strategy/pair_strategies.h"
#include "strategy/pubeval.h"
#include "training/benchmark.h"

namespace ravek::bindings {

namespace {

using Weights = PubEval::WeightSource;
using Paths = const std::vector<std::string>&;
using Sizes = const std::vector<int>&;
using SetRef = const ScenarioSet&;

// Scores with the interpreter lock released; the set refuses changes until
// the scoring ends (the hold is taken and dropped with the lock held).
BenchmarkResult score(const Strategy& strategy, const ScenarioSet& set, int32_t n_threads) {
    // The hold is declared before without_gil runs, so it is taken before the lock is released.
    // Its destructor runs only after without_gil has returned, with the lock held again.
    const ScenarioSet::ScoringHold hold(set);
    return without_gil([&] { return score_benchmarks(strategy, set, n_threads); });
}

std::vector<double> score_each(const Strategy& strategy, const ScenarioSet& set, int32_t n_threads) {
    const ScenarioSet::ScoringHold hold(set);
    // The list is sized while the hold is in place, so the engine's writes through errors.data()
    // match the set's length. An empty set gives an empty list; an entry the engine leaves
    // unwritten stays 0.0.
    std::vector<double> errors(set.size(), 0.0);
    without_gil([&] { score_benchmarks_per_scenario(strategy, set, errors.data(), n_threads); });
    return errors;
}

// A scenario from Python data: every board checked for 26 entries first (in
// argument order), then the engine's checks.
BenchmarkScenario scenario_from(const std::vector<int32_t>& start_board, int32_t die1, int32_t die2,
                                const std::vector<std::vector<int32_t>>& ranked_boards,
                                const std::vector<double>& ranked_errors) {
    // The start board is converted before any ranked board, so a bad start board is reported
    // first. Its error carries no place because it is a whole argument, not an item of a list.
    const Board start = to_board(start_board);
    BoardList ranked;
    ranked.reserve(ranked_boards.size());
    for (size_t i = 0; i < ranked_boards.size(); ++i)
        ranked.push_back(board_item(ranked_boards[i], ItemPlace{"ranked_boards", i}));
    // make_scenario runs only after every board has passed the 26-entry check. Its own checks of
    // the dice and errors therefore never see a malformed board.
    return make_scenario(start, die1, die2, std::move(ranked), ranked_errors);
}

// A Python list of scenarios, copied into a set of its own and scored.
BenchmarkResult score_list(const Strategy& strategy, const std::vector<BenchmarkScenario>& list, int32_t n_threads) {
    // The set is local to this call, so nothing else can hold or change it. The hold taken inside
    // score only guards the copy.
    ScenarioSet set;
    set.scenarios = list;
    return score(strategy, set, n_threads);
}

}  // namespace

void register_benchmark_records(py::module_& m) {
    py::class_<ScenarioSet, std::shared_ptr<ScenarioSet>>(m, "ScenarioSet")
        .def(py::init<>())
        .def("reserve", [](ScenarioSet& s, int64_t n) {
            // A negative count is refused before the cast, where -1 would become the largest
            // size_t and ask for an enormous reservation.
            if (n < 0) throw std::length_error("reserve: negative count");
            s.reserve(static_cast<size_t>(n));
        })
        .def("size", [](const ScenarioSet& s) { return s.size(); })
        .def("__len__", [](const ScenarioSet& s) { return s.size(); })
        .def(
            "add",
            [](ScenarioSet& s, const std::vector<int32_t>& start_board, int32_t die1, int32_t die2,
               const std::vector<std::vector<int32_t>>& ranked_boards, const std::vector<double>& ranked_errors) {
                // add goes through the same scenario_from as make_scenario, so both report the
                // same errors for the same bad data.
                s.add(scenario_from(start_board, die1, die2, ranked_boards, ranked_errors));
            },
            py::arg("start_board"), py::arg("die1"), py::arg("die2"), py::arg("ranked_boards"),
            py::arg("ranked_errors"));

    // The dice are checked when set (a blank record keeps its 0s, which the
    // scorers refuse).
    py::class_<BenchmarkScenario>(m, "BenchmarkScenario")
        .def(py::init<>())
        .def_property(
            "die1", [](const BenchmarkScenario& s) { return s.die1; },
            [](BenchmarkScenario& s, int32_t die) { s.die1 = checked_die(die); })
        .def_property(
            "die2", [](const BenchmarkScenario& s) { return s.die2; },
            [](BenchmarkScenario& s, int32_t die) { s.die2 = checked_die(die); });

    // make_scenario returns a new BenchmarkScenario that is not attached to any set, ready to be
    // passed in a list to the list overloads.
    m.def(
        "make_scenario",
        [](const std::vector<int32_t>& start_board, int32_t die1, int32_t die2,
           const std::vector<std::vector<int32_t>>& ranked_boards, const std::vector<double>& ranked_errors) {
            return scenario_from(start_board, die1, die2, ranked_boards, ranked_errors);
        },
        "Create a BenchmarkScenario from Python data");

    // total_error and count are read-only from Python; score() derives its value from the result
    // itself.
    py::class_<BenchmarkResult>(m, "BenchmarkResult")
        .def(py::init<>())
        .def_readonly("total_error", &BenchmarkResult::total_error)
        .def_readonly("count", &BenchmarkResult::count)
        .def("score", [](const BenchmarkResult& r) { return r.score(); });
}

void register_pubeval_benchmarks(py::module_& m) {
    // The weights default to Weights::TESAURO. The PubEval built here lives until score returns,
    // which is after the engine has finished with it.
    m.def(
        "score_benchmarks_pubeval",
        [](SetRef scenarios, Weights weights, int32_t n_threads) {
            const PubEval s(weights);
            return score(s, scenarios, n_threads);
        },
        py::arg("scenarios"), py::arg("weights") = Weights::TESAURO, py::arg("n_threads") = 0,
        "Score benchmark scenarios using PubEval strategy");
    // This list overload is reached when the first argument is not a ScenarioSet; the list is
    // copied before scoring.
    m.def(
        "score_benchmarks_pubeval",
        [](const std::vector<BenchmarkScenario>& scenarios, Weights weights, int32_t n_threads) {
            const PubEval s(weights);
            return score_list(s, scenarios, n_threads);
        },
        py::arg("scenarios"), py::arg("weights") = Weights::TESAURO, py::arg("n_threads") = 0,
        "Score benchmark scenarios using PubEval strategy (list)");
}

void register_nn_benchmarks(py::module_& m) {
    m.def(
        "score_benchmarks_nn",
        [](SetRef scenarios, const std::string& weights_path, int n_hidden, int n_inputs, int32_t n_threads) {
            // n_inputs is an argument here, with a default of 196; the game functions fix it at
            // 196 instead.
            const NNStrategy s(weights_path, n_hidden, n_inputs);
            return score(s, scenarios, n_threads);
        },
        py::arg("scenarios"), py::arg("weights_path"), py::arg("n_hidden") = 120, py::arg("n_inputs") = 196,
        py::arg("n_threads") = 0, "Score benchmark scenarios using NN strategy");
    // Same strategy construction as the set overload; only the scenario source differs.
    m.def(
        "score_benchmarks_nn",
        [](const std::vector<BenchmarkScenario>& scenarios, const std::string& weights_path, int n_hidden,
           int n_inputs, int32_t n_threads) {
            const NNStrategy s(weights_path, n_hidden, n_inputs);
            return score_list(s, scenarios, n_threads);
        },
        py::arg("scenarios"), py::arg("weights_path"), py::arg("n_hidden") = 120, py::arg("n_inputs") = 196,
        py::arg("n_threads") = 0, "Score benchmark scenarios using NN strategy (list)");
    m.def(
        "score_benchmarks_multi_nn",
        [](SetRef scenarios, const std::string& contact_weights, const std::string& race_weights, int n_hidden,
           int32_t n_threads) {
            // This form takes one weights file for contact and one for race, with a single hidden
            // size shared by both.
            const MultiNNStrategy s(contact_weights, race_weights, n_hidden);
            return score(s, scenarios, n_threads);
        },
        py::arg("scenarios"), py::arg("contact_weights"), py::arg("race_weights"), py::arg("n_hidden") = 120,
        py::arg("n_threads") = 0, "Score benchmarks using MultiNNStrategy (contact+race)");
    m.def(
        "score_benchmarks_3nn",
        [](SetRef scenarios, const std::string& contact_weights, const std::string& crashed_weights,
           const std::string& race_weights, int n_hidden_contact, int n_hidden_crashed, int n_hidden_race,
           int32_t n_threads) {
            // The three-network constructor takes a separate hidden size per network; by default
            // the race network gets 80 and the others 120.
            const MultiNNStrategy s(contact_weights, crashed_weights, race_weights, n_hidden_contact,
                                    n_hidden_crashed, n_hidden_race);
            return score(s, scenarios, n_threads);
        },
        py::arg("scenarios"), py::arg("contact_weights"), py::arg("crashed_weights"), py::arg("race_weights"),
        py::arg("n_hidden_contact") = 120, py::arg("n_hidden_crashed") = 120, py::arg("n_hidden_race") = 80,
        py::arg("n_threads") = 0, "Score benchmarks using 3-NN MultiNNStrategy (separate hidden sizes)");
}

namespace {

// A scorer over a GamePlanStrategy: the total, or each scenario's error.
template <bool kEach, class... GamePlan>
auto game_plan_scorer(Params<GamePlan...>) {
    // The GamePlan types come from the Params argument, so the lambda's parameters run: scenarios,
    // each game-plan field in turn, then n_threads. That is the order of the py::arg list built in
    // def_game_plan_scorer. The if constexpr keeps a single return type in each instantiation:
    // vector<double> when kEach is true, BenchmarkResult otherwise.
    return [](SetRef scenarios, GamePlan... game_plan, int32_t n_threads) {
        const GamePlanStrategy s(game_plan...);
        if constexpr (kEach) {
            return score_each(s, scenarios, n_threads);
        } else {
            return score(s, scenarios, n_threads);
        }
    };
}

template <bool kEach>
void def_game_plan_scorer(py::module_& m, const char* name, int purerace_hidden, int other_hidden, const char* doc) {
    // std::apply unpacks the tuple of py::arg objects from game_plan_arg_list and places them
    // between "scenarios" and "n_threads". purerace_hidden and other_hidden are handed on to that
    // list.
    std::apply([&](const auto&... game_plan) {
        m.def(name, game_plan_scorer<kEach>(GamePlanParams{}), py::arg("scenarios"), game_plan...,
              py::arg("n_threads") = 0, doc);
    }, game_plan_arg_list(kGamePlanNames, purerace_hidden, other_hidden));
}

}  // namespace

void register_game_plan_benchmarks(py::module_& m) {
    // Registered with 80 and 120 as the values passed to game_plan_arg_list.
    def_game_plan_scorer<false>(m, "score_benchmarks_5nn", 80, 120, "Score benchmarks using 5-NN GamePlanStrategy");
}

void register_multipy_benchmarks(py::module_& m) {
    m.def(
        "score_benchmarks_multipy",
        [](SetRef scenarios, std::shared_ptr<MultiPlyStrategy> strategy, int32_t n_threads) {
            // The cache is cleared before each scoring so that it does not start with entries from
            // earlier calls. none(false) refuses None when the call binds, so the dereference
            // below always has an object.
            MultiPlyStrategy::clear_cache();
            return score(*strategy, scenarios, n_threads);
        },
        py::arg("scenarios"), py::arg("strategy").none(false), py::arg("n_threads") = 0,
        "Score benchmarks using multi-ply strategy");
}

void register_rollout_benchmarks(py::module_& m) {
    // One scenario at a time whatever n_threads says: the strategy's move
    // choice is serialised by its own lock (and runs its trials on the pool
    // as its configuration asks), so more scoring workers would only wait.
    m.def(
        "score_benchmarks_rollout",
        [](SetRef scenarios, std::shared_ptr<RolloutStrategy> strategy, int32_t /*n_threads*/) {
            // n_threads is still accepted, so existing calls that pass it keep binding. The
            // shared_ptr keeps the strategy alive until scoring returns.
            return score(*strategy, scenarios, 1);
        },
        py::arg("scenarios"), py::arg("strategy").none(false), py::arg("n_threads") = 1,
        "Score benchmarks using rollout strategy");
}

void register_per_scenario_5nn_benchmarks(py::module_& m) {
    // The per-scenario 5-NN scorer passes 120 and 250, not the 80 and 120 of score_benchmarks_5nn.
    def_game_plan_scorer<true>(m, "score_benchmarks_per_scenario_5nn", 120, 250,
                               "Score benchmarks per-scenario using 5-NN, returns list of errors");
}

namespace {

// A scorer over a strategy built from the pair lists: the total, or each
// scenario's error.
template <class Base, bool kEach>
void def_pair_list_scorer(py::module_& m, const char* name, const char* doc) {
    m.def(
        name,
        [](SetRef scenarios, Paths weight_paths, Sizes hidden_sizes, int32_t n_threads) {
            // Base must accept the lists of paths and hidden sizes; both pair strategies below are
            // built this way.
            const Base s(weight_paths, hidden_sizes);
            if constexpr (kEach) {
                return score_each(s, scenarios, n_threads);
            } else {
                return score(s, scenarios, n_threads);
            }
        },
        py::arg("scenarios"), py::arg("weight_paths"), py::arg("hidden_sizes"), py::arg("n_threads") = 0, doc);
}

}  // namespace

void register_pair_benchmarks(py::module_& m) {
    // The total and per-scenario pair scorers differ only in kEach.
    def_pair_list_scorer<GamePlanPairStrategy, false>(m, "score_benchmarks_pair",
                                                      "Score benchmarks using 17-NN GamePlanPairStrategy");
    def_pair_list_scorer<GamePlanPairStrategy, true>(
        m, "score_benchmarks_per_scenario_pair",
        "Score benchmarks per-scenario using 17-NN Pair strategy, returns list of errors");
}

void register_backgame_benchmarks(py::module_& m) {
    // Same argument list as score_benchmarks_pair, built over BackgameAwarePairStrategy.
    def_pair_list_scorer<BackgameAwarePairStrategy, false>(m, "score_benchmarks_stage9",
                                                           "Score benchmarks using 19-NN BackgameAwarePairStrategy");
}

}  // namespace ravek::bindings
