// Game-plan classification of one board and of batches of boards, and the
// pair networks' names.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// classify_game_plan, classify_game_plans_batch.
void register_game_plans(pybind11::module_& m);

// classify_game_plan_pairs_batch, game_plan_pair_names.
void register_game_plan_pairs(pybind11::module_& m);

}  // namespace ravek::bindings
