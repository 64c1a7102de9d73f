// The Python face of rollouts: the RolloutStrategy class and its methods, the
// factories that build one from weight files, rollout_set_bearoff_db and the
// cube decision by rollout. Rollouts release the interpreter lock; a progress
// callable is called with the lock held, from any thread of the rollout.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// RolloutStrategy with its methods (no constructor), create_rollout_5nn and
// create_rollout_hybrid_5nn.
void register_rollout_strategy(pybind11::module_& m);

// cube_decision_rollout.
void register_cube_decision_rollout(pybind11::module_& m);

// rollout_set_bearoff_db.
void register_rollout_set_bearoff_db(pybind11::module_& m);

// create_rollout_pair; create_rollout_stage9; create_rollout.
void register_rollout_pair_factory(pybind11::module_& m);
void register_rollout_backgame_factory(pybind11::module_& m);
void register_rollout_any_factory(pybind11::module_& m);

}  // namespace ravek::bindings
