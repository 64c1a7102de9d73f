// The 1-ply strategy classes and the strategy factory of the module, each
// group registered at its own place in the module's order.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// NNStrategy, then MultiNNStrategy.
void register_nn_strategies(pybind11::module_& m);

// Strategy, then GamePlanStrategy.
void register_game_plan_strategy(pybind11::module_& m);

// GamePlanPairStrategy.
void register_pair_strategy(pybind11::module_& m);

// BackgameAwarePairStrategy.
void register_backgame_pair_strategy(pybind11::module_& m);

// create_strategy.
void register_strategy_factory(pybind11::module_& m);

}  // namespace ravek::bindings
