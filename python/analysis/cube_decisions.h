// The Python face of cube decisions from weight files or a strategy type: at
// one ply (evaluate_cube_decision*, with the interpreter lock held) and at N
// plies with optional per-roll details (cube_decision_nply*, searching with
// the lock released). Each call loads its networks afresh.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// evaluate_cube_decision_pair, cube_decision_nply_pair.
void register_pair_cube_decisions(pybind11::module_& m);

// evaluate_cube_decision, cube_decision_nply.
void register_game_plan_cube_decisions(pybind11::module_& m);

// evaluate_cube_decision_unified, cube_decision_nply_unified.
void register_unified_cube_decisions(pybind11::module_& m);

}  // namespace ravek::bindings
