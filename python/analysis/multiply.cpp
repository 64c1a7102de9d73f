/*
 * Registers the N-ply MultiPlyStrategy class for Python, together with the functions that build
 * one. Each factory first checks the requested depth against the cubeful search's one-state limit.
 * It then builds a base strategy from game-plan weights, a single network, pair lists or a named
 * type. Next it wraps that base in a MultiPlyStrategy with a MoveFilter made from filter_max_moves
 * and filter_threshold. All but create_multipy_nn then install their factory's shared PubEval
 * pre-filter. Python arguments are converted to boards while the interpreter lock is held, and
 * only the search itself runs inside without_gil.
 */
#include "python/analysis/multiply.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "python/conventions.h"
#include "python/game_plan_params.h"
#include "python/items.h"
#include "core/board.h"
#include "search/cubeful_search.h"
#include "nn/network.h"
#include "search/multiply_strategy.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/nn_strategy.h"
#include "strategy/pair_strategies.h"
#include "strategy/pubeval.h"
#include "strategy/strategy_factory.h"

namespace ravek::bindings {

namespace {

using Values = const std::vector<int32_t>&;
using Paths = const std::vector<std::string>&;
using Sizes = const std::vector<int>&;

// The deepest search the cubeful search's slot buffers hold for one state.
void check_depth(int32_t n_plies) {
    // The limit is the one cubeful_max_plies gives for a single cube state. A request above it
    // throws before any weights load or any strategy is built. Only the upper bound is checked
    // here.
    const int32_t limit = cubeful_max_plies(1);
    if (n_plies > limit) {
        throw std::invalid_argument("n_plies must be at most " + std::to_string(limit) + ", got " +
                                    std::to_string(n_plies));
    }
}

std::shared_ptr<MultiPlyStrategy> wrap(std::shared_ptr<Strategy> base, std::shared_ptr<Strategy> filter_strategy,
                                       int32_t n_plies, int32_t filter_max_moves, float filter_threshold,
                                       bool full_depth_opponent, bool parallel_evaluate, int32_t parallel_threads) {
    // filter_strategy may be null; the single-network, pair-list and any-type factories always
    // pass nullptr for it.
    return std::make_shared<MultiPlyStrategy>(std::move(base), std::move(filter_strategy), n_plies,
                                              MoveFilter{filter_max_moves, filter_threshold}, full_depth_opponent,
                                              parallel_evaluate, parallel_threads);
}

// Each factory makes its own pre-filter once, the first time a call gets as
// far as installing it, and shares it with every strategy it makes.
enum Factory { k5nn, kHybrid, kPair, kStage9, kAny };
// The function-local static belongs to each template instantiation, so every Factory value gets
// its own PubEval. The language builds it once, on the first call, and it lives until program
// exit. Every strategy made by that factory points at the same object.
template <Factory F>
const std::shared_ptr<PubEval>& factory_prefilter() {
    static const std::shared_ptr<PubEval> pubeval = std::make_shared<PubEval>();
    return pubeval;
}

template <Factory F>
std::shared_ptr<MultiPlyStrategy> with_prefilter(std::shared_ptr<MultiPlyStrategy> s) {
    // The shared pointer is stored rather than a copy, so the strategies from one factory share
    // their pre-filter instance.
    s->set_move_filter(factory_prefilter<F>());
    return s;
}

// The equity comes from the same probabilities through NeuralNetwork::compute_equity, so the two
// entries of the dict always agree.
py::dict probs_and_equity(const Probs& p) {
    py::dict d;
    d["probs"] = probs_to_list(p);
    d["equity"] = NeuralNetwork::compute_equity(p);
    return d;
}

}  // namespace

void register_multiply_strategy(py::module_& m) {
    // There is no py::init, so Python can only get instances from the create_multipy* factories.
    // The shared_ptr holder lets those factories return the pointers they build, and the
    // pre-filter and bearoff setters act on that same object.
    py::class_<MultiPlyStrategy, Strategy, std::shared_ptr<MultiPlyStrategy>>(m, "MultiPlyStrategy")
        // Methods take the object by reference, so None as self is refused.
        .def("n_plies", [](const MultiPlyStrategy& s) { return s.n_plies(); })
        .def("clear_cache", [](const MultiPlyStrategy&) { MultiPlyStrategy::clear_cache(); })
        .def("cache_size", [](const MultiPlyStrategy&) { return MultiPlyStrategy::cache_size(); })
        .def("cache_hits", [](const MultiPlyStrategy&) { return MultiPlyStrategy::cache_hits(); })
        .def("cache_misses", [](const MultiPlyStrategy&) { return MultiPlyStrategy::cache_misses(); })
        .def(
            "set_cache_enabled", [](MultiPlyStrategy& s, bool enabled) { s.set_cache_enabled(enabled); },
            py::arg("enabled") = true)
        .def("cache_enabled", [](const MultiPlyStrategy& s) { return s.cache_enabled(); })
        .def(
            "best_move_index",
            [](const MultiPlyStrategy& s, const py::list& candidates, Values pre_move_board) {
                // Conversion needs the interpreter lock because candidates is a Python list.
                // ItemPlace tells board_item which element of "candidates" it is converting.
                BoardList boards;
                boards.reserve(candidates.size());
                for (size_t i = 0; i < candidates.size(); ++i)
                    boards.push_back(board_item(candidates[i], ItemPlace{"candidates", i}));
                const Board pre = to_board(pre_move_board);
                // The check comes after both conversions, so a malformed pre_move_board is
                // reported even when candidates is empty.
                if (boards.empty()) throw std::invalid_argument("candidates must not be empty");
                // Only the search runs without the lock. boards and pre are captured by reference
                // and outlive the call.
                return without_gil([&] { return s.best_move_index(boards, pre); });
            },
            py::arg("candidates"), py::arg("pre_move_board"),
            "Find best move index using iterative deepening filter chain")
        .def(
            "filter_chain",
            [](const MultiPlyStrategy& s) {
                py::list stages;
                // Each FilterStage becomes one dict with ply, max_moves and threshold, kept in the
                // order filter_chain returns them.
                for (const FilterStage& f : s.filter_chain()) {
                    py::dict d;
                    d["ply"] = f.ply;
                    d["max_moves"] = f.max_moves;
                    d["threshold"] = f.threshold;
                    stages.append(d);
                }
                return stages;
            },
            "Return the iterative deepening filter chain")
        .def(
            "evaluate_board",
            [](const MultiPlyStrategy& s, std::vector<int32_t> board, std::vector<int32_t> pre_move_board) {
                // The boards arrive as owned std::vector copies, taken by value, so converting
                // them needs no Python objects and can run with the lock released.
                const Probs p = without_gil([&] {
                    const Board b = to_board(board);
                    const Board pre = to_board(pre_move_board);
                    return s.evaluate_board(b, pre);
                });
                // The dict is built after without_gil returns, because building it needs the
                // interpreter lock again.
                return probs_and_equity(p);
            },
            py::arg("board"), py::arg("pre_move_board"), "Evaluate board at N-ply depth, returns probs and equity");
}

namespace {

// An N-ply factory over the leaf game plan and, for a hybrid, the filter's:
// the game-plan values, then the search settings.
template <Factory F, class... GamePlan>
auto game_plan_search_function(Params<GamePlan...>) {
    // The game-plan values come first and the six search settings follow. This order must match
    // the argument tuple that def_game_plan_factory concatenates.
    return [](GamePlan... game_plan, int32_t n_plies, int32_t filter_max_moves, float filter_threshold,
              bool full_depth_opponent, bool parallel_evaluate, int32_t parallel_threads) {
        check_depth(n_plies);
        // For HybridGamePlanParams the values hold two groups, and the filter strategy is built
        // from the second group.
        auto [leaf, filter] = leaf_and_filter(game_plan...);
        return with_prefilter<F>(wrap(std::move(leaf), std::move(filter), n_plies, filter_max_moves, filter_threshold,
                                      full_depth_opponent, parallel_evaluate, parallel_threads));
    };
}

template <class Function, class GamePlanArgs>
void def_game_plan_factory(py::module_& m, const char* name, Function function, const GamePlanArgs& game_plan,
                           const char* doc) {
    // These are the defaults shared by both game-plan factories. They are appended after the
    // game-plan arguments to line up with the lambda's parameters.
    const auto search = std::make_tuple(py::arg("n_plies") = 2, py::arg("filter_max_moves") = 5,
                                        py::arg("filter_threshold") = 0.08f, py::arg("full_depth_opponent") = false,
                                        py::arg("parallel_evaluate") = false, py::arg("parallel_threads") = 0);
    // std::apply expands the concatenated tuple into m.def, so the number and order of the py::arg
    // entries must match the function's parameters.
    std::apply([&](const auto&... args) { m.def(name, function, args..., doc); }, std::tuple_cat(game_plan, search));
}

}  // namespace

void register_multiply_factories(py::module_& m) {
    def_game_plan_factory(m, "create_multipy_5nn", game_plan_search_function<k5nn>(GamePlanParams{}),
                          game_plan_arg_list(kGamePlanNames, 120, 250),
                          "Create N-ply strategy wrapping 5-NN GamePlanStrategy");
    // The leaf names come first and the filter names second, matching the order of
    // HybridGamePlanParams.
    def_game_plan_factory(m, "create_multipy_hybrid_5nn", game_plan_search_function<kHybrid>(HybridGamePlanParams{}),
                          std::tuple_cat(game_plan_arg_list(kGamePlanNames, 200, 400),
                                         game_plan_arg_list(kFilterGamePlanNames, 100, 200)),
                          "Create hybrid N-ply strategy with separate filter and leaf 5-NN strategies");

    m.def(
        "create_multipy_nn",
        [](const std::string& weights_path, int n_hidden, int n_inputs, int32_t n_plies, int32_t filter_max_moves,
           float filter_threshold, bool full_depth_opponent, bool parallel_evaluate, int32_t parallel_threads) {
            check_depth(n_plies);
            // Only the two input sizes 196 and 244 are accepted. The check runs before NNStrategy
            // loads weights_path, so a bad size never touches the file.
            if (n_inputs != 196 && n_inputs != 244) {
                throw std::invalid_argument("n_inputs must be 196 or 244, got " + std::to_string(n_inputs));
            }
            auto base = std::make_shared<NNStrategy>(weights_path, n_hidden, n_inputs);
            // No filter strategy and no pre-filter are installed here, unlike the other factories.
            return wrap(std::move(base), nullptr, n_plies, filter_max_moves, filter_threshold, full_depth_opponent,
                        parallel_evaluate, parallel_threads);
        },
        py::arg("weights_path"), py::arg("n_hidden") = 120, py::arg("n_inputs") = 196, py::arg("n_plies") = 2,
        py::arg("filter_max_moves") = 5, py::arg("filter_threshold") = 0.08f, py::arg("full_depth_opponent") = false,
        py::arg("parallel_evaluate") = false, py::arg("parallel_threads") = 0,
        "Create N-ply strategy wrapping a single NNStrategy");
}

void register_multipy_set_bearoff_db(py::module_& m) {
    // The strategy argument refuses None, while db accepts it: None arrives as an empty
    // shared_ptr, which detaches the database. This setter runs with the interpreter lock held.
    m.def(
        "multipy_set_bearoff_db",
        [](MultiPlyStrategy& strategy, std::shared_ptr<BearoffDB> db) { strategy.set_bearoff_db(std::move(db)); },
        py::arg("strategy").none(false), py::arg("db").none(true),
        "Set bearoff DB on a MultiPlyStrategy for exact bearoff evaluation\n"
        "The strategy keeps the database alive; None detaches it. A search already running on another\n"
        "thread finishes with the evaluators it started with; the change applies from the next call.");
}

namespace {

// A factory over a base strategy built from the pair lists.
template <Factory F, class Base>
void def_pair_list_factory(py::module_& m, const char* name, const char* doc) {
    m.def(
        name,
        [](Paths weight_paths, Sizes hidden_sizes, int32_t n_plies, int32_t filter_max_moves, float filter_threshold,
           bool full_depth_opponent, bool parallel_evaluate, int32_t parallel_threads) {
            // The depth check runs before Base loads the weight files.
            check_depth(n_plies);
            auto base = std::make_shared<Base>(weight_paths, hidden_sizes);
            return with_prefilter<F>(wrap(std::move(base), nullptr, n_plies, filter_max_moves, filter_threshold,
                                          full_depth_opponent, parallel_evaluate, parallel_threads));
        },
        py::arg("weight_paths"), py::arg("hidden_sizes"), py::arg("n_plies") = 2, py::arg("filter_max_moves") = 5,
        py::arg("filter_threshold") = 0.08f, py::arg("full_depth_opponent") = false,
        py::arg("parallel_evaluate") = false, py::arg("parallel_threads") = 0, doc);
}

}  // namespace

void register_multiply_pair_factory(py::module_& m) {
    def_pair_list_factory<kPair, GamePlanPairStrategy>(m, "create_multipy_pair",
                                                       "Create MultiPlyStrategy from 17-NN Pair base strategy");
}

void register_multiply_backgame_factory(py::module_& m) {
    def_pair_list_factory<kStage9, BackgameAwarePairStrategy>(
        m, "create_multipy_stage9", "Create MultiPlyStrategy from 19-NN Backgame-Aware Pair base strategy");
}

void register_multiply_any_factory(py::module_& m) {
    m.def(
        "create_multipy",
        [](const std::string& strategy_type, Paths weight_paths, Sizes hidden_sizes, int32_t n_plies,
           int32_t filter_max_moves, float filter_threshold, bool full_depth_opponent, bool parallel_evaluate,
           int32_t parallel_threads) {
            check_depth(n_plies);
            // create_strategy resolves strategy_type after the depth check, so an invalid depth is
            // reported before an unknown type.
            auto base = create_strategy(strategy_type, weight_paths, hidden_sizes);
            return with_prefilter<kAny>(wrap(std::move(base), nullptr, n_plies, filter_max_moves, filter_threshold, full_depth_opponent,
                        parallel_evaluate, parallel_threads));
        },
        py::arg("strategy_type"), py::arg("weight_paths"), py::arg("hidden_sizes"), py::arg("n_plies") = 2,
        py::arg("filter_max_moves") = 5, py::arg("filter_threshold") = 0.08f, py::arg("full_depth_opponent") = false,
        py::arg("parallel_evaluate") = false, py::arg("parallel_threads") = 0,
        "Create MultiPlyStrategy from any base strategy type");
}

}  // namespace ravek::bindings
