// The Python face of TD(0) self-play training: the history and result
// records and the four trainers.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// TrainingHistoryEntry, TDTrainResult, td_train, td_train_multi.
void register_td_training(pybind11::module_& m);

// td_train_gameplan.
void register_game_plan_td_training(pybind11::module_& m);

// td_train_gameplan_pair.
void register_pair_td_training(pybind11::module_& m);

}  // namespace ravek::bindings
