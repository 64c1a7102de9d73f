/*
 * Registers the 1-ply strategy classes with the module, along with the factory that builds
 * strategies by type name. Strategy and its subclasses use shared_ptr holders, matching the
 * shared_ptr that create_strategy returns. register_game_plan_strategy must run before the pair
 * and backgame registrations, because pybind11 needs a base type registered before any class
 * naming it. The polymorphic evaluate_board bindings release the interpreter lock, while the NN
 * strategies evaluate with it held. Both kinds return a dict of probs and equity.
 */
#include "python/core/strategies.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/board.h"
#include "nn/network.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/multi_nn_strategy.h"
#include "strategy/nn_strategy.h"
#include "strategy/pair_strategies.h"
#include "strategy/strategy_factory.h"

#include "python/conventions.h"

namespace ravek::bindings {

namespace {

using Values = const std::vector<int32_t>&;

// Equity is computed from the same probabilities with NeuralNetwork::compute_equity, so the two
// dict entries always agree.
py::dict probs_and_equity(const Probs& p) {
    py::dict result;
    result["probs"] = probs_to_list(p);
    result["equity"] = NeuralNetwork::compute_equity(p);
    return result;
}

// The Strategy operation, through the virtual call, with the interpreter
// lock released: the strategy may be one that waits for its own lock (a
// rollout busy on another thread, whose progress reports need the
// interpreter).
template <class S>
py::dict evaluate_board(const S& s, Values board, Values pre_move_board) {
    // Both boards are converted before the lock is released, so conversion errors surface before
    // the strategy runs.
    const Board post = to_board(board);
    const Board pre = to_board(pre_move_board);
    return probs_and_equity(without_gil([&] { return s.evaluate_board(post, pre); }));
}

// NNStrategy and MultiNNStrategy take their race flag from the pre-move board
// (and then choose networks by the post-move board alone).
template <class S>
py::dict evaluate_probs_by_pre_move(const S& s, Values board, Values pre_move_board) {
    const Board post = to_board(board);
    const Board pre = to_board(pre_move_board);
    // Unlike evaluate_board, this calls evaluate_probs directly and keeps the interpreter lock;
    // the pre-move board only decides the race flag.
    return probs_and_equity(s.evaluate_probs(post, is_race(pre)));
}

constexpr const char* kRawEvaluateDoc = "Evaluate board at 1-ply (raw NN), returns probs and equity";

}  // namespace

void register_nn_strategies(py::module_& m) {
    py::class_<NNStrategy>(m, "NNStrategy")
        .def(py::init([](std::shared_ptr<NeuralNetwork> network) {
            if (!network) throw py::type_error("NNStrategy requires a NeuralNetwork, not None");
            return std::make_unique<NNStrategy>(std::move(network));
        }))
        .def(py::init<const std::string&, int, int>(), py::arg("weights_path"), py::arg("n_hidden") = 120,
             py::arg("n_inputs") = 196)
        .def("evaluate_board", &evaluate_probs_by_pre_move<NNStrategy>, py::arg("board"),
             py::arg("pre_move_board"), "Evaluate board, returns probs and equity");

    // Three constructors: contact and race networks with one hidden size; contact, crashed and
    // race with one shared size; and the same three with a size each. pybind11 tries them in this
    // order against the given arguments.
    py::class_<MultiNNStrategy>(m, "MultiNNStrategy")
        .def(py::init<const std::string&, const std::string&, int>(), py::arg("contact_weights"),
             py::arg("race_weights"), py::arg("n_hidden") = 120)
        .def(py::init<const std::string&, const std::string&, const std::string&, int>(),
             py::arg("contact_weights"), py::arg("crashed_weights"), py::arg("race_weights"),
             py::arg("n_hidden") = 120)
        .def(py::init<const std::string&, const std::string&, const std::string&, int, int, int>(),
             py::arg("contact_weights"), py::arg("crashed_weights"), py::arg("race_weights"),
             py::arg("n_hidden_contact"), py::arg("n_hidden_crashed"), py::arg("n_hidden_race"))
        .def("evaluate_board", &evaluate_probs_by_pre_move<MultiNNStrategy>, py::arg("board"),
             py::arg("pre_move_board"), "Evaluate board, returns probs and equity");
}

void register_game_plan_strategy(py::module_& m) {
    // Strategy gets no constructor binding, so Python obtains one only from create_strategy or a
    // derived class; evaluate_board dispatches through the virtual call.
    py::class_<Strategy, std::shared_ptr<Strategy>>(m, "Strategy")
        .def("evaluate_board", &evaluate_board<Strategy>, py::arg("board"), py::arg("pre_move_board"),
             "Evaluate post-move board, returns probs and equity (polymorphic).");

    // The defaults give the pure race network 80 hidden units and the four other plans 120 each.
    py::class_<GamePlanStrategy, Strategy, std::shared_ptr<GamePlanStrategy>>(m, "GamePlanStrategy")
        .def(py::init<const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&, int, int, int, int, int>(),
             py::arg("purerace_weights"), py::arg("racing_weights"), py::arg("attacking_weights"),
             py::arg("priming_weights"), py::arg("anchoring_weights"), py::arg("n_hidden_purerace") = 80,
             py::arg("n_hidden_racing") = 120, py::arg("n_hidden_attacking") = 120,
             py::arg("n_hidden_priming") = 120, py::arg("n_hidden_anchoring") = 120)
        .def("evaluate_board", &evaluate_board<GamePlanStrategy>, py::arg("board"), py::arg("pre_move_board"), kRawEvaluateDoc);
}

void register_pair_strategy(py::module_& m) {
    // Both vectors are passed unchanged to the constructor; no length check is made here.
    py::class_<GamePlanPairStrategy, Strategy, std::shared_ptr<GamePlanPairStrategy>>(m, "GamePlanPairStrategy")
        .def(py::init<const std::vector<std::string>&, const std::vector<int>&>(), py::arg("weight_paths"),
             py::arg("hidden_sizes"),
             "Create 17-NN strategy: weight_paths[0]=purerace, [1-16]=contact pairs; hidden_sizes[0-16] "
             "corresponding hidden layer sizes")
        .def("evaluate_board", &evaluate_board<GamePlanPairStrategy>, py::arg("board"), py::arg("pre_move_board"), kRawEvaluateDoc);
}

void register_backgame_pair_strategy(py::module_& m) {
    py::class_<BackgameAwarePairStrategy, Strategy, std::shared_ptr<BackgameAwarePairStrategy>>(
        m, "BackgameAwarePairStrategy")
        .def(py::init<const std::vector<std::string>&, const std::vector<int>&>(), py::arg("weight_paths"),
             py::arg("hidden_sizes"),
             "Create 19-NN strategy: [0]=purerace, [1-16]=contact pairs, [17]=player backgame, "
             "[18]=opponent backgame")
        .def("evaluate_board", &evaluate_board<BackgameAwarePairStrategy>, py::arg("board"), py::arg("pre_move_board"), kRawEvaluateDoc)
        .def(
            "select_nn_idx",
            [](const BackgameAwarePairStrategy&, Values board) {
                // The bound instance is ignored: select_nn_idx is called as a static member, so
                // the index depends on the board alone.
                return BackgameAwarePairStrategy::select_nn_idx(to_board(board));
            },
            py::arg("board"), "Return NN index (0-18) for a board position. 17=player backgame, 18=opponent backgame.");
}

void register_strategy_factory(py::module_& m) {
    using Factory = std::shared_ptr<Strategy> (*)(const std::string&, const std::vector<std::string>&,
                                                  const std::vector<int>&);
    // The cast pins &create_strategy to this signature, taking a type name, weight paths and
    // hidden sizes.
    m.def("create_strategy", static_cast<Factory>(&create_strategy), py::arg("strategy_type"), py::arg("weight_paths"),
          py::arg("hidden_sizes"), "Create a base Strategy by type (5nn, pair, backgame_pair)");
}

}  // namespace ravek::bindings
